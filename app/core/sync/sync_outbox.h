#pragma once

// The outbox of offline mode: items waiting to be pushed to the server (table `sync_outbox`)
// and the small key/value state of synchronisation (table `sync_state`). Static operations
// only; nothing is held in memory. Operations that take an executor run synchronously on it,
// which is how writers put their item into their own transaction; the others open the shared
// local database.

#include "core/database/sqlite_database.h"
#include "core/sync/sync_channels.h"
#include "core/sync/sync_outbox_item.h"
#include "core/utils/json.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quorvel {

class Clock;

struct SyncCounts
{
    qint64 failed = 0; // refused or unreadable, of channels shown to the user
    qint64 held = 0; // waiting in a channel that is switched off (or unknown)
    qint64 pending = 0; // waiting to be sent

    bool operator==(const SyncCounts &other) const = default;
};

class SyncOutbox
{
public:
    static constexpr qsizetype kMaxPayloadBytes = 40960;
    static constexpr qsizetype kMaxBatchPayloadChars = 716800;

    // sync_state keys.
    static QString lastSeqKey() { return QStringLiteral("last_seq"); }
    static QString consentKey(const QString &channel) { return QStringLiteral("consent.") + channel; }

    // Queues one item. Refusals come back as the result, never as an exception; database
    // errors are thrown (and with them the caller's transaction fails). The variant with an
    // executor writes inside it (a savepoint of the caller's transaction); the other one in a
    // transaction of its own on the shared database.
    static SyncEnqueueResult enqueue(SqlExecutor &executor, const QString &channel, const QString &entityId,
        const QString &entityType, SyncOp op, const QString &ownerId,
        const std::optional<Json> &payload = std::nullopt);
    static QCoro::Task<SyncEnqueueResult> enqueue(QString channel, QString entityId, QString entityType, SyncOp op,
        QString ownerId, std::optional<Json> payload = std::nullopt);

    static std::optional<QString> readState(SqlExecutor &executor, const QString &key);
    static QCoro::Task<std::optional<QString>> readState(QString key);
    // No value deletes the key; otherwise the row is written with updated_at = now.
    static void writeState(SqlExecutor &executor, const QString &key, const std::optional<QString> &value);
    static QCoro::Task<> writeState(QString key, std::optional<QString> value);

    static bool isChannelEnabled(SqlExecutor &executor, const QString &channel);
    static QCoro::Task<bool> isChannelEnabled(QString channel);
    // Does nothing for a name that is not a channel; nothing already queued is removed.
    static QCoro::Task<> setChannelEnabled(QString channel, bool enabled);

    // Pending items of switched-on channels in seq order: at most `limit` of them and, beyond
    // the first, at most kMaxBatchPayloadChars of payload text. Rows that cannot be read are
    // marked failed ("unreadable_item") and left out.
    static QCoro::Task<std::vector<SyncOutboxItem>> nextBatch(int limit);
    // Whether a batch would hold an item; rows found unreadable on the way are marked failed.
    static QCoro::Task<bool> hasSendable();
    static QCoro::Task<SyncCounts> counts();

    // A push's answer, in one transaction: confirmed items are deleted, refused ones marked
    // failed with their reason (attempts + 1), touched ones get attempts + 1 and stay pending.
    static QCoro::Task<> applyResults(
        std::vector<qint64> confirmed, std::map<qint64, QString> refused, std::vector<qint64> touched);
    // Refused items whose channel the server did not know or had switched off go back to
    // pending; yields how many.
    static QCoro::Task<qint64> requeueRefusedForRetry();

    // The next seq, written to last_seq in the same transaction (the caller's).
    static qint64 nextSeq(SqlExecutor &executor);

private:
    static QCoro::Task<bool> hasPendingOfEnabledChannels();

public:
    // Tests: the clock for seq numbers and stamps (null restores the system clock).
    static void setClockForTesting(Clock *clock);
};

} // namespace quorvel
