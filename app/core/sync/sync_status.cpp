/*
 * Builds the status card's snapshot by awaiting, one after another, the outbox counts, each
 * channel's consent in SyncChannels::all order, and three sync_state values; the provider below
 * runs that read whenever the state loads.
 */
#include "core/sync/sync_status.h"

#include "core/sync/sync_channels.h"
#include "core/sync/sync_outbox.h"
#include "core/utils/date_time.h"

namespace quorvel {

// A linear scan of the name and flag pairs; a channel that is not listed reads as disabled.
bool SyncStatus::isChannelEnabled(const QString &channel) const
{
    for (const auto &[name, enabled] : channelsEnabled) {
        if (name == channel)
            return enabled;
    }
    return false;
}

QCoro::Task<SyncStatus> readSyncStatus()
{
    SyncStatus status;
    auto countsTask = SyncOutbox::counts();
    const SyncCounts counts = co_await countsTask;
    status.pending = counts.pending;
    status.failed = counts.failed;
    status.held = counts.held;
    for (const SyncChannel &channel : SyncChannels::all()) {
        auto enabledTask = SyncOutbox::isChannelEnabled(channel.name);
        const bool enabled = co_await enabledTask;
        status.channelsEnabled.emplace_back(channel.name, enabled);
    }
    auto lastSuccessTask = SyncOutbox::readState(QString::fromLatin1(kSyncLastSuccessKey));
    const auto lastSuccess = co_await lastSuccessTask;
    // A missing key leaves lastSuccessAt unset; the other two values are copied as the optionals
    // the outbox returns.
    if (lastSuccess)
        status.lastSuccessAt = parseIsoDateTime(*lastSuccess);
    auto messageTask = SyncOutbox::readState(QString::fromLatin1(kSyncLastMessageKey));
    status.lastMessage = co_await messageTask;
    auto pausedTask = SyncOutbox::readState(QString::fromLatin1(kSyncPausedReasonKey));
    status.pausedReason = co_await pausedTask;
    co_return status;
}

const Provider<SyncStatusState> syncStatusProvider(
    "syncStatusProvider",
    [](AppContainer &) {
        auto state = std::make_shared<SyncStatusState>();
        // Passed as a function so that each load, including one after an invalidation, starts a
        // new readSyncStatus task.
        state->load([] { return readSyncStatus(); });
        return state;
    },
    ProviderLifetime::autoDispose);

} // namespace quorvel
