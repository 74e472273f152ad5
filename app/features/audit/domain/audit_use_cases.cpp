#include "features/audit/domain/audit_use_cases.h"

#include "core/async/keep_alive.h"

namespace quorvel {

namespace {

QCoro::Task<> dropFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // An audit failure never reaches the action it records.
    }
}

} // namespace

QCoro::Task<> LogAuditActionUseCase::operator()(AuditAction action)
{
    return callKeepingAlive(m_repository, &AuditLogRepository::logAction, std::move(action));
}

QCoro::Task<QList<AuditLogEntry>> GetAuditLogsUseCase::operator()()
{
    return callKeepingAlive(m_repository, &AuditLogRepository::getLogs);
}

void LogAuditActionUseCase::record(AuditAction action)
{
    std::function<QCoro::Task<>()> write
        = [repository = m_repository, action = std::move(action)] { return repository->logAction(action); };
    fireAndForget(dropFailure(m_writes.run<void>(std::move(write))), QStringLiteral("LogAuditActionUseCase.record"));
}

void logReportDocument(LogAuditActionUseCase &useCase, const QString &action, const ReportDetail &detail,
    const QString &verb, int testCount)
{
    const QString subject = testCount <= 1 ? detail.testName : QStringLiteral("%1 tests").arg(testCount);
    AuditAction entry;
    entry.action = action;
    entry.entityType = QStringLiteral("report");
    entry.entityId = detail.id;
    entry.description = QStringLiteral("%1 %2 — %3 (%4)").arg(verb, subject, detail.fullName, detail.patientDisplayId);
    entry.syncSummary = QStringLiteral("%1 %2 — %3").arg(verb, subject, detail.patientDisplayId);
    entry.metadata = Json {{"tests", testCount}};
    useCase.record(std::move(entry));
}

void logSmsSent(LogAuditActionUseCase &useCase, const QString &displayId, const QString &patientId,
    const QString &patientName, const QString &kind)
{
    AuditAction entry;
    entry.action = QStringLiteral("sms.sent");
    entry.entityType = QStringLiteral("message");
    entry.entityId = patientId;
    entry.description = QStringLiteral("Sent %1 SMS to %2 (%3)").arg(kind, patientName, displayId);
    entry.syncSummary = QStringLiteral("Sent %1 SMS to %2").arg(kind, displayId);
    useCase.record(std::move(entry));
}

} // namespace quorvel
