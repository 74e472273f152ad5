#pragma once

// What the offline outbox push looks like to the user: its counts, the consent per channel and
// the last recorded outcome. Read on demand; runs do not refresh it, the status card does after
// its own actions.

#include "core/di/app_container.h"
#include "core/di/async_state.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quorvel {

struct SyncStatus
{
    qint64 pending = 0;
    qint64 failed = 0;
    qint64 held = 0;
    std::optional<QDateTime> lastSuccessAt;
    std::optional<QString> lastMessage;
    std::optional<QString> pausedReason;
    // Every sync channel, in the order of SyncChannels::all.
    std::vector<std::pair<QString, bool>> channelsEnabled;

    bool isChannelEnabled(const QString &channel) const;
    bool operator==(const SyncStatus &other) const = default;
};

// sync_state keys of the last outcome.
inline constexpr const char *kSyncLastSuccessKey = "last_success_at";
inline constexpr const char *kSyncLastMessageKey = "last_message";
inline constexpr const char *kSyncPausedReasonKey = "paused_reason";

// Reads the status from the shared local database; its errors reach the caller.
QCoro::Task<SyncStatus> readSyncStatus();

using SyncStatusState = AsyncState<SyncStatus>;
// Read when first watched and again after an invalidation; dropped when nobody watches it.
extern const Provider<SyncStatusState> syncStatusProvider;

} // namespace quorvel
