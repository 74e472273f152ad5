#include "core/backup/outbox_carry.h"

#include "core/sync/sync_channels.h"
#include "core/sync/sync_outbox.h"
#include "core/verification/report_verification.h"

#include <map>
#include <optional>
#include <set>

namespace quorvel {

namespace {

const QString kOutbox = QStringLiteral("sync_outbox");

bool isSnapshotChannel(const SqlRow &row)
{
    return row.text(QStringLiteral("channel")) == QLatin1String(SyncChannels::kReportVerification);
}

// The record an item is about: its type and id.
QString recordOf(const SqlRow &row)
{
    return row.text(QStringLiteral("entity_type")).value_or(QString()) + QLatin1Char('\n')
        + row.text(QStringLiteral("entity_id")).value_or(QString());
}

// The record ids of the verification tokens that the data holds.
std::set<QString> heldTokens(SqlExecutor &db)
{
    std::set<QString> held;
    db.forEachRow(QStringLiteral("select verification_token from local_reports where verification_token is not null"),
        {}, [&held](const SqlRow &row) {
            if (const std::optional<QString> token = row.text(QStringLiteral("verification_token")))
                held.insert(OfflineReportVerification::hashToken(*token));
        });
    return held;
}

} // namespace

std::vector<SqlRow> OutboxCarry::worldRecords(SqlExecutor &replaced)
{
    const bool hasOutbox = replaced
                               .queryValue(QStringLiteral("select count(*) from sqlite_master where type = 'table' "
                                                          "and name = ?"),
                                   {kOutbox})
                               .integer()
                               .value_or(0)
        > 0;
    if (!hasOutbox)
        return {};
    const std::vector<SqlRow> rows = replaced.query(
        QStringLiteral("select seq, item_id, owner_id, channel, entity_type, entity_id, op, payload_json, client_ts, "
                       "status, attempts, last_error, created_at from sync_outbox where channel in (?, ?) "
                       "order by seq"),
        {QString::fromLatin1(SyncChannels::kAudit), QString::fromLatin1(SyncChannels::kReportVerification)});

    // A token's newest item says what became of it: a later snapshot supersedes an earlier one,
    // and a withdrawal whatever came before it. Whether the restored data holds the token decides
    // at the carry.
    std::map<QString, size_t> newest;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (isSnapshotChannel(rows[i]))
            newest[recordOf(rows[i])] = i;
    }
    std::vector<SqlRow> records;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SqlRow &row = rows[i];
        if (!isSnapshotChannel(row)) {
            records.push_back(row);
            continue;
        }
        const std::optional<QString> op = row.text(QStringLiteral("op"));
        const bool ofToken
            = row.text(QStringLiteral("entity_type")) == QLatin1String(OfflineReportVerification::kEntityType)
            && (op == syncOpName(SyncOp::upsert) || op == syncOpName(SyncOp::delete_));
        if (ofToken && newest[recordOf(row)] == i)
            records.push_back(row);
    }
    return records;
}

int OutboxCarry::carryInto(SqlExecutor &restored, const std::vector<SqlRow> &records)
{
    if (records.empty())
        return 0;
    return restored.transaction([&records](SqlTransaction &txn) {
        // Read only when a token's item is carried: a large lab holds many tokens.
        std::optional<std::set<QString>> held;
        // One place in the line for the lot, in their order: the next item queued here numbers
        // itself past the highest there is.
        qint64 seq = SyncOutbox::nextSeq(txn);
        int carried = 0;
        for (const SqlRow &record : records) {
            const bool known = txn.queryValue(QStringLiteral("select count(*) from sync_outbox where item_id = ?"),
                                      {record.value(QStringLiteral("item_id"))})
                                   .integer()
                                   .value_or(0)
                > 0;
            if (known)
                continue;
            if (isSnapshotChannel(record)) {
                if (!held)
                    held = heldTokens(txn);
                if (held->contains(record.text(QStringLiteral("entity_id")).value_or(QString())))
                    continue;
                // Only the newest state of a token waits, as when it is queued.
                txn.execute(
                    QStringLiteral("delete from sync_outbox where channel = ? and entity_type = ? and entity_id = ?"),
                    {record.value(QStringLiteral("channel")), record.value(QStringLiteral("entity_type")),
                        record.value(QStringLiteral("entity_id"))});
            }
            SqlRow item = record;
            item.set(QStringLiteral("seq"), seq++);
            txn.insert(kOutbox, item);
            ++carried;
        }
        return carried;
    });
}

} // namespace quorvel
