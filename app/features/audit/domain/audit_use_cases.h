#pragma once

#include "core/async/shared_task.h"
#include "features/audit/domain/audit_log_repository.h"
#include "features/reports/domain/report_detail.h"

#include <memory>

namespace quorvel {

// The one way any part of the system records an audit entry. Callers never let its failure
// change their own outcome: they do not wait for it, or they drop its error.
class LogAuditActionUseCase
{
public:
    explicit LogAuditActionUseCase(std::shared_ptr<AuditLogRepository> repository)
        : m_repository(std::move(repository))
    { }

    // The write keeps its repository alive until it ends, even when a change of mode or owner
    // replaces this use case meanwhile.
    QCoro::Task<> operator()(AuditAction action);

    // Starts the write without waiting; a failure is dropped. Such writes go one after another,
    // so that the log keeps the order of the actions even where the store stamps each entry as it
    // arrives (two writes in flight at once could land the other way round).
    void record(AuditAction action);

private:
    std::shared_ptr<AuditLogRepository> m_repository;
    SerialQueue m_writes;
};

class GetAuditLogsUseCase
{
public:
    explicit GetAuditLogsUseCase(std::shared_ptr<AuditLogRepository> repository)
        : m_repository(std::move(repository))
    { }
    QCoro::Task<QList<AuditLogEntry>> operator()();

private:
    std::shared_ptr<AuditLogRepository> m_repository;
};

// Records one report-document event (PDF made, printed, sent) without waiting.
void logReportDocument(LogAuditActionUseCase &useCase, const QString &action, const ReportDetail &detail,
    const QString &verb, int testCount = 1);

// Records a text message sent to a patient ("registration" or "report-ready") without waiting.
void logSmsSent(LogAuditActionUseCase &useCase, const QString &displayId, const QString &patientId,
    const QString &patientName, const QString &kind);

} // namespace quorvel
