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
    QCoro::Task<NotificationRecord> sendWhatsAppReport(WhatsAppReport message) override
    {
        whatsApp.append(message);
        co_await detail::passGate(gate);
        if (whatsAppFailure)
            std::rethrow_exception(whatsAppFailure);
        // Answers in turn while scripted, then `answer`.
        NotificationRecord record = whatsAppAnswers.isEmpty() ? answer : whatsAppAnswers.takeFirst();
        co_return record;
    }

    QList<PatientRegistrationSms> sent; // registration messages
    QList<ReportReadySms> reportReady;
    QList<WhatsAppReport> whatsApp;
    QList<NotificationRecord> whatsAppAnswers;
    std::exception_ptr whatsAppFailure; // a recording failure: nothing sent
    NotificationRecord answer {NotificationStatus::sent, std::nullopt};
    std::optional<Completion<void>> gate;
};

} // namespace quorvel::test
