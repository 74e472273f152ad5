#include "core/sync/sync_scheduler.h"

#include "core/async/shared_task.h"
#include "core/di/clock_provider.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/mode_switch_lock.h"
#include "core/sync/sync_service.h"
#include "core/utils/errors.h"

namespace quorvel {

SyncScheduler::SyncScheduler(std::shared_ptr<SyncService> service, Clock &clock)
    : m_service(std::move(service))
    , m_clock(clock)
{ }

SyncScheduler::~SyncScheduler() = default;

SyncScheduler::TimerHandle SyncScheduler::arm(std::chrono::milliseconds delay, std::function<void()> fired)
{
    auto context = std::make_unique<QObject>();
    m_clock.singleShot(delay, context.get(), std::move(fired));
    return context;
}

void SyncScheduler::start(const OfflineOwnerRecord &record)
{
    if (m_startedOwnerId == record.ownerId && (m_firstRunTimer || m_periodicTimer))
        return;
    stop();
    m_startedOwnerId = record.ownerId;
    m_startedRecord = record;
    m_firstRunTimer = arm(kFirstRunDelay, [this] {
        // Released after this call returns: the timer's context is the object being run.
        m_firstRunTimer.release()->deleteLater();
        beginTick();
        armPeriodic();
    });
}

void SyncScheduler::armPeriodic()
{
    // Counted from the start of the tick before, never waiting for it to end.
    m_periodicTimer = arm(kInterval, [this] {
        m_periodicTimer.release()->deleteLater();
        beginTick();
        armPeriodic();
    });
}

void SyncScheduler::stop()
{
    m_firstRunTimer.reset();
    m_periodicTimer.reset();
    m_soonTimer.reset();
    m_startedOwnerId.reset();
    m_startedRecord.reset();
    m_lastTickAt.reset();
}

void SyncScheduler::requestSoon()
{
    if (!m_startedRecord || m_firstRunTimer || m_soonTimer)
        return;
    m_soonTimer = arm(soonDelayFor(m_lastTickAt, m_clock.now()), [this] {
        m_soonTimer.release()->deleteLater();
        beginTick();
    });
}

std::chrono::milliseconds SyncScheduler::soonDelayFor(const std::optional<QDateTime> &lastTickAt, const QDateTime &now)
{
    if (!lastTickAt)
        return kSoonMinimum;
    const std::chrono::milliseconds sinceTick(lastTickAt->msecsTo(now));
    const std::chrono::milliseconds left = std::chrono::milliseconds(kSoonSpacing) - sinceTick;
    return left > std::chrono::milliseconds(kSoonMinimum) ? left : std::chrono::milliseconds(kSoonMinimum);
}

void SyncScheduler::beginTick()
{
    if (m_startedRecord)
        fireAndForget(tick(*m_startedRecord), QStringLiteral("SyncScheduler: tick"));
}

QCoro::Task<> SyncScheduler::tick(OfflineOwnerRecord record)
{
    if (ModeSwitchLock::held)
        co_return;
    m_lastTickAt = m_clock.now();
    // The service outlives this tick even when the scheduler is dropped meanwhile.
    std::shared_ptr<SyncService> service = m_service;
    try {
        QCoro::Task<SyncRunSummary> running = service->runOnce(std::move(record), false);
        const SyncRunSummary summary = co_await std::move(running);
        StartupDiagnostics::log(QStringLiteral("SyncScheduler: run finished: %1 (sent %2, refused %3, conflicts %4)")
                                    .arg(syncOutcomeName(summary.outcome))
                                    .arg(summary.sent)
                                    .arg(summary.rejected)
                                    .arg(summary.conflicts));
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("SyncScheduler: run failed unexpectedly: ") + errorTypeName(std::current_exception()));
    }
}

const Provider<SyncScheduler> syncSchedulerProvider("syncSchedulerProvider", [](AppContainer &c) {
    return std::make_shared<SyncScheduler>(c.read(syncServiceProvider), *c.read(clockProvider));
});

} // namespace quorvel
