#include "core/sync/sync_outbox.h"

#include "core/async/clock.h"
#include "core/database/local_database.h"
#include "core/database/local_id_generator.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/utils/date_time.h"
#include "core/utils/numbers.h"

#include <atomic>
#include <cmath>
#include <variant>

namespace quorvel {

namespace {

std::atomic<Clock *> g_testClock {nullptr};

Clock &clock()
{
    Clock *clock = g_testClock.load();
    return clock ? *clock : Clock::system();
}

QString nowIso()
{
    return toIsoUtc(clock().now());
}

bool hasNonFiniteNumber(const Json &value)
{
    if (value.is_number_float())
        return !std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const Json &child : value) {
            if (hasNonFiniteNumber(child))
                return true;
        }
    }
    return false;
}

// The payload as compact JSON text, or none when it cannot be written as JSON (not a map, a
// number JSON cannot hold, text that is not valid UTF-8).
std::optional<std::string> encodePayload(SyncOp op, const std::optional<Json> &payload)
{
    if (op == SyncOp::delete_ || !payload || payload->is_null())
        return std::string("{}");
    if (!payload->is_object() || hasNonFiniteNumber(*payload))
        return std::nullopt;
    try {
        return payload->dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

// The checks of an enqueue that need no database: the result when refused, else the payload.
std::variant<SyncEnqueueResult, QString> prepare(const QString &channel, SyncOp op, const std::optional<Json> &payload)
{
    if (!SyncChannels::byName(channel))
        return SyncEnqueueResult::channelDisabled;
    const std::optional<std::string> text = encodePayload(op, payload);
    if (!text) {
        StartupDiagnostics::log(QStringLiteral("SyncOutbox.enqueue: payload for \"%1\" is not valid JSON and was not "
                                               "queued")
                                    .arg(channel));
        return SyncEnqueueResult::invalidPayload;
    }
    if (qsizetype(text->size()) > SyncOutbox::kMaxPayloadBytes) {
        StartupDiagnostics::log(
            QStringLiteral("SyncOutbox.enqueue: item for \"%1\" is too large and was not queued").arg(channel));
        return SyncEnqueueResult::tooLarge;
    }
    return QString::fromStdString(*text);
}

SyncEnqueueResult write(SqlExecutor &executor, const SyncChannel &channel, const QString &entityId,
    const QString &entityType, SyncOp op, const QString &ownerId, const QString &payloadJson)
{
    return executor.transaction([&](SqlTransaction &txn) {
        if (!SyncOutbox::isChannelEnabled(txn, channel.name))
            return SyncEnqueueResult::channelDisabled;
        if (channel.replacesPendingUpserts && op == SyncOp::upsert) {
            txn.execute(
                QStringLiteral("delete from sync_outbox where channel = ? and entity_type = ? and entity_id = ?"),
                {channel.name, entityType, entityId});
        }
        const QString now = nowIso();
        const qint64 seq = SyncOutbox::nextSeq(txn);
        txn.execute(QStringLiteral("insert into sync_outbox (seq, item_id, owner_id, channel, entity_type, entity_id, "
                                   "op, payload_json, client_ts, status, attempts, created_at) values (?, ?, ?, ?, ?, "
                                   "?, ?, ?, ?, ?, ?, ?)"),
            {seq, LocalIdGenerator::generate(), ownerId, channel.name, entityType, entityId, syncOpName(op),
                payloadJson, now, QStringLiteral("pending"), 0, now});
        return SyncEnqueueResult::queued;
    });
}

} // namespace

void SyncOutbox::setClockForTesting(Clock *testClock)
{
    g_testClock.store(testClock);
}

SyncEnqueueResult SyncOutbox::enqueue(SqlExecutor &executor, const QString &channel, const QString &entityId,
    const QString &entityType, SyncOp op, const QString &ownerId, const std::optional<Json> &payload)
{
    const auto prepared = prepare(channel, op, payload);
    if (const auto *refused = std::get_if<SyncEnqueueResult>(&prepared))
        return *refused;
    return write(
        executor, *SyncChannels::byName(channel), entityId, entityType, op, ownerId, std::get<QString>(prepared));
}

QCoro::Task<SyncEnqueueResult> SyncOutbox::enqueue(
    QString channel, QString entityId, QString entityType, SyncOp op, QString ownerId, std::optional<Json> payload)
{
    const auto prepared = prepare(channel, op, payload);
    if (const auto *refused = std::get_if<SyncEnqueueResult>(&prepared))
        co_return *refused;
    std::shared_ptr<SqliteDatabase> db = co_await LocalDatabase::open();
    co_return write(
        *db, *SyncChannels::byName(channel), entityId, entityType, op, ownerId, std::get<QString>(prepared));
}

std::optional<QString> SyncOutbox::readState(SqlExecutor &executor, const QString &key)
{
    const SqlValue value = executor.queryValue(QStringLiteral("select value from sync_state where key = ?"), {key});
    if (value.isNull())
        return std::nullopt;
    if (const std::optional<QString> text = value.text())
        return text;
    // The column holds text; a number written by hand reads as its decimal text.
    if (const std::optional<qint64> number = value.integer())
        return QString::number(*number);
    if (const std::optional<double> number = value.real())
        return QString::number(*number, 'g', 17);
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> SyncOutbox::readState(QString key)
{
    std::shared_ptr<SqliteDatabase> db = co_await LocalDatabase::open();
    co_return readState(*db, key);
}

void SyncOutbox::writeState(SqlExecutor &executor, const QString &key, const std::optional<QString> &value)
{
    if (!value) {
        executor.execute(QStringLiteral("delete from sync_state where key = ?"), {key});
        return;
    }
    executor.execute(QStringLiteral("insert or replace into sync_state (key, value, updated_at) values (?, ?, ?)"),
        {key, *value, nowIso()});
}

QCoro::Task<> SyncOutbox::writeState(QString key, std::optional<QString> value)
{
    std::shared_ptr<SqliteDatabase> db = co_await LocalDatabase::open();
    writeState(*db, key, value);
}

bool SyncOutbox::isChannelEnabled(SqlExecutor &executor, const QString &channel)
{
    const SyncChannel *known = SyncChannels::byName(channel);
    if (!known)
        return false;
    const std::optional<QString> consent = readState(executor, consentKey(channel));
    if (!consent)
        return known->enabledByDefault;
    return *consent == QLatin1String("1");
}

QCoro::Task<bool> SyncOutbox::isChannelEnabled(QString channel)
{
    if (!SyncChannels::byName(channel))
        co_return false;
    std::shared_ptr<SqliteDatabase> db = co_await LocalDatabase::open();
    co_return isChannelEnabled(*db, channel);
}

QCoro::Task<> SyncOutbox::setChannelEnabled(QString channel, bool enabled)
{
    if (!SyncChannels::byName(channel))
        co_return;
    std::shared_ptr<SqliteDatabase> db = co_await LocalDatabase::open();
    writeState(*db, consentKey(channel), enabled ? QStringLiteral("1") : QStringLiteral("0"));
}

qint64 SyncOutbox::nextSeq(SqlExecutor &executor)
{
    const std::optional<QString> stored = readState(executor, lastSeqKey());
    const qint64 lastSeq = stored ? parseInteger(*stored).value_or(0) : 0;
    const qint64 maxSeq = executor.queryValue(QStringLiteral("select max(seq) from sync_outbox")).integer().value_or(0);
    const qint64 base = std::max(lastSeq, maxSeq);
    const qint64 nowMicros = clock().now().toMSecsSinceEpoch() * 1000;
    const qint64 seq = base < nowMicros ? nowMicros : base + 1;
    writeState(executor, lastSeqKey(), QString::number(seq));
    return seq;
}

QCoro::Task<std::vector<SyncOutboxItem>> SyncOutbox::nextBatch(int limit)
{
    std::shared_ptr<SqliteDatabase> db = co_await LocalDatabase::open();
    co_return db->transaction([limit](SqlTransaction &txn) {
        std::vector<SyncOutboxItem> items;
        if (limit <= 0)
            return items;
        QStringList enabled;
        for (const SyncChannel &channel : SyncChannels::all()) {
            if (isChannelEnabled(txn, channel.name))
                enabled.append(channel.name);
        }
        if (enabled.isEmpty())
            return items;

        QString placeholders;
        SqlParams params;
        for (const QString &name : enabled) {
            placeholders += placeholders.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
            params.emplace_back(name);
        }
        params.emplace_back(limit);
        const std::vector<SqlRow> rows = txn.query(QStringLiteral("select * from sync_outbox where status = 'pending' "
                                                                  "and channel in (%1) order by seq asc limit ?")
                                                       .arg(placeholders),
            params);
        qsizetype total = 0;
        for (const SqlRow &row : rows) {
            const std::optional<SyncOutboxItem> item = SyncOutboxItem::fromRow(row);
            if (!item) {
                txn.execute(QStringLiteral("update sync_outbox set status = 'failed', last_error = 'unreadable_item' "
                                           "where seq = ?"),
                    {row.value(QStringLiteral("seq"))});
                continue;
            }
            const qsizetype length = item->payloadJson.size();
            if (!items.empty() && total + length > kMaxBatchPayloadChars)
                break;
            items.push_back(*item);
            total += length;
        }
        return items;
    });
}

QCoro::Task<bool> SyncOutbox::hasSendable()
{
    // Each look marks an unreadable first row failed, so the next look sees the row after it: a
    // damaged row never hides the readable ones behind it.
    for (;;) {
        QCoro::Task<std::vector<SyncOutboxItem>> taking = nextBatch(1);
        const std::vector<SyncOutboxItem> batch = co_await std::move(taking);
        if (!batch.empty())
            co_return true;
        QCoro::Task<bool> checking = hasPendingOfEnabledChannels();
        if (!co_await std::move(checking))
            co_return false;
    }
}

QCoro::Task<bool> SyncOutbox::hasPendingOfEnabledChannels()
{
    QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = LocalDatabase::open();
    std::shared_ptr<SqliteDatabase> db = co_await std::move(opening);
    for (const SyncChannel &channel : SyncChannels::all()) {
        if (!isChannelEnabled(*db, channel.name))
            continue;
        const SqlValue found = db->queryValue(
            QStringLiteral("select exists (select 1 from sync_outbox where status = 'pending' and channel = ?)"),
            {channel.name});
        if (found.integer().value_or(0) != 0)
            co_return true;
    }
    co_return false;
}

QCoro::Task<SyncCounts> SyncOutbox::counts()
{
    std::shared_ptr<SqliteDatabase> db = co_await LocalDatabase::open();
    std::map<QString, bool> enabled;
    for (const SyncChannel &channel : SyncChannels::all())
        enabled[channel.name] = isChannelEnabled(*db, channel.name);
    const std::vector<SqlRow> groups
        = db->query(QStringLiteral("select channel, status, count(*) as n from sync_outbox group by channel, status"));
    SyncCounts counts;
    for (const SqlRow &group : groups) {
        const QString channelName = group.text(QStringLiteral("channel")).value_or(QString());
        const SyncChannel *channel = SyncChannels::byName(channelName);
        if (channel && channel->internal)
            continue;
        const qint64 n = group.integer(QStringLiteral("n")).value_or(0);
        if (group.text(QStringLiteral("status")) == QStringLiteral("failed"))
            counts.failed += n;
        else if (channel && enabled[channel->name])
            counts.pending += n;
        else
            counts.held += n;
    }
    co_return counts;
}

QCoro::Task<> SyncOutbox::applyResults(
    std::vector<qint64> confirmed, std::map<qint64, QString> refused, std::vector<qint64> touched)
{
    std::shared_ptr<SqliteDatabase> db = co_await LocalDatabase::open();
    db->transaction([&](SqlTransaction &txn) {
        for (qint64 seq : confirmed)
            txn.execute(QStringLiteral("delete from sync_outbox where seq = ?"), {seq});
        for (const auto &[seq, reason] : refused) {
            txn.execute(QStringLiteral("update sync_outbox set status = 'failed', attempts = attempts + 1, "
                                       "last_error = ? where seq = ?"),
                {reason.isEmpty() ? QStringLiteral("rejected") : reason, seq});
        }
        for (qint64 seq : touched)
            txn.execute(QStringLiteral("update sync_outbox set attempts = attempts + 1 where seq = ?"), {seq});
    });
}

QCoro::Task<qint64> SyncOutbox::requeueRefusedForRetry()
{
    std::shared_ptr<SqliteDatabase> db = co_await LocalDatabase::open();
    co_return db->execute(QStringLiteral("update sync_outbox set status = 'pending' where status = 'failed' and "
                                         "last_error in ('unknown_channel', 'channel_disabled')"));
}

} // namespace quorvel
