#pragma once

// Patient messages in memory: every send is kept, answered with `answer` (sent unless told
// otherwise), and held while `gate` is unset.

#include "features/notifications/domain/notification_repository.h"
#include "support/fake_catalogue_repositories.h"

#include <QList>

#include <optional>

namespace quorvel::test {

class FakeNotifications : public NotificationRepository
{
public:
    QCoro::Task<NotificationRecord> sendPatientRegistrationSms(PatientRegistrationSms message) override
    {
        sent.append(message);
        co_await detail::passGate(gate);
        co_return answer;
    }
    QCoro::Task<NotificationRecord> sendReportReadySms(ReportReadySms message) override
    {
        reportReady.append(message);
        co_await detail::passGate(gate);
        co_return answer;
    }
    QCoro::Task<NotificationRecord> sendWhatsAppReport(WhatsAppReport) override { co_return answer; }

    QList<PatientRegistrationSms> sent; // registration messages
    QList<ReportReadySms> reportReady;
    NotificationRecord answer {NotificationStatus::sent, std::nullopt};
    std::optional<Completion<void>> gate;
};

} // namespace quorvel::test
