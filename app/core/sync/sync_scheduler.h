#pragma once

// Starts sync runs in the background while the PC is in offline mode: a first run a minute after
// start, then one every 15 minutes, and an early run when a writer of the outbox asks for one.
// Ticks do nothing while the mode-switch lock is held. Writers' asks return at once and never
// run a sync inside the caller's transaction.

#include "core/async/clock.h"
#include "core/auth/offline_owner.h"
#include "core/di/app_container.h"

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class SyncService;

class SyncScheduler
{
public:
    static constexpr std::chrono::seconds kFirstRunDelay {60};
    static constexpr std::chrono::seconds kInterval {900};
    static constexpr std::chrono::seconds kSoonMinimum {20};
    static constexpr std::chrono::seconds kSoonSpacing {60};

    SyncScheduler(std::shared_ptr<SyncService> service, Clock &clock = Clock::system());
    ~SyncScheduler();

    // Does nothing when already started for the same owner; otherwise starts afresh.
    void start(const OfflineOwnerRecord &record);
    // Cancels the timers and forgets the owner; a run in flight goes on.
    void stop();
    // Arms one early run, unless not started, the first run is still to come or one is armed.
    void requestSoon();
    // 20 s without an earlier tick; else what is left of 60 s since the last tick, at least 20 s.
    static std::chrono::milliseconds soonDelayFor(const std::optional<QDateTime> &lastTickAt, const QDateTime &now);
    // One scheduled run for `record`; never fails.
    QCoro::Task<> tick(OfflineOwnerRecord record);

    bool isStarted() const { return m_startedRecord.has_value(); }
    bool isFirstRunPending() const { return m_firstRunTimer != nullptr; }
    bool isPeriodicArmed() const { return m_periodicTimer != nullptr; }
    bool isSoonArmed() const { return m_soonTimer != nullptr; }
    const std::optional<QDateTime> &lastTickAt() const { return m_lastTickAt; }

private:
    // A timer is its context object: deleting it cancels the timer.
    using TimerHandle = std::unique_ptr<QObject>;

    TimerHandle arm(std::chrono::milliseconds delay, std::function<void()> fired);
    void armPeriodic();
    void beginTick();

    std::shared_ptr<SyncService> m_service;
    Clock &m_clock;
    TimerHandle m_firstRunTimer;
    TimerHandle m_periodicTimer;
    TimerHandle m_soonTimer;
    std::optional<QString> m_startedOwnerId;
    std::optional<OfflineOwnerRecord> m_startedRecord;
    std::optional<QDateTime> m_lastTickAt;
};

// The one scheduler of the run.
extern const Provider<SyncScheduler> syncSchedulerProvider;

} // namespace quorvel
