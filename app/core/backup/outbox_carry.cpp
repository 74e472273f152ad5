#include "core/backup/outbox_carry.h"

#include "core/sync/sync_channels.h"
#include "core/sync/sync_outbox.h"
#include "core/verification/report_verification.h"

#include <functional>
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

// Reports by id, each with its owner's id.
using Reports = std::map<QString, QString>;

const QString kTokenedReports
    = QStringLiteral("select id as report_id, owner_id, verification_token from main.local_reports "
                     "where verification_token is not null");

void addReport(Reports &reports, const SqlRow &row)
{
    reports.emplace(row.text(QStringLiteral("report_id")).value_or(QString()),
        row.text(QStringLiteral("owner_id")).value_or(QString()));
}

QString tokenHashOf(const SqlRow &row)
{
    return OfflineReportVerification::hashToken(row.text(QStringLiteral("verification_token")).value_or(QString()));
}

// Visits each report of the data whose token's hash is one of `hashes`, with that hash. Every token
// is read and hashed, so only when there is something to look for: a large lab holds many.
void forEachHolding(
    SqlExecutor &db, const std::set<QString> &hashes, const std::function<void(const SqlRow &, const QString &)> &visit)
{
    if (hashes.empty())
        return;
    db.forEachRow(kTokenedReports, {}, [&](const SqlRow &row) {
        const QString hash = tokenHashOf(row);
        if (hashes.contains(hash))
            visit(row, hash);
    });
}

// The reports of the restored data (the connection's main file) whose token may answer otherwise
// on the server than that data would, the data being replaced attached as "replaced".
Reports differingFromReplaced(SqlExecutor &db)
{
    Reports reports;
    std::set<QString> found;
    db.forEachRow(
        OfflineReportVerification::differingSnapshots(QStringLiteral("replaced")), {}, [&](const SqlRow &row) {
            addReport(reports, row);
            found.insert(tokenHashOf(row));
        });
    // Items queued after the backup: what went out of their token before them is not known. Most
    // are of tokens found above already (their data changed); only for the others, rare, is every
    // token read and hashed.
    std::set<QString> later;
    db.forEachRow(QStringLiteral("select distinct o.entity_id from replaced.sync_outbox o where o.channel = ? and "
                                 "o.entity_type = ? and not exists (select 1 from main.sync_outbox m where "
                                 "m.item_id = o.item_id)"),
        {QString::fromLatin1(SyncChannels::kReportVerification),
            QString::fromLatin1(OfflineReportVerification::kEntityType)},
        [&](const SqlRow &row) {
            const QString hash = row.text(QStringLiteral("entity_id")).value_or(QString());
            if (!found.contains(hash))
                later.insert(hash);
        });
    forEachHolding(db, later, [&reports](const SqlRow &row, const QString &) { addReport(reports, row); });
    return reports;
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
        // Of the tokens whose items may be carried, those the restored data holds.
        std::set<QString> tokens;
        for (const SqlRow &record : records) {
            if (isSnapshotChannel(record))
                tokens.insert(record.text(QStringLiteral("entity_id")).value_or(QString()));
        }
        std::set<QString> held;
        forEachHolding(txn, tokens, [&held](const SqlRow &, const QString &hash) { held.insert(hash); });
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
                if (held.contains(record.text(QStringLiteral("entity_id")).value_or(QString())))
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

int OutboxCarry::refreshSnapshots(SqliteDatabase &restored, const std::optional<QString> &replaced,
    const std::function<void(std::exception_ptr)> &compareFailed)
{
    if (!SyncOutbox::isChannelEnabled(restored, QString::fromLatin1(SyncChannels::kReportVerification)))
        return 0;
    Reports reports;
    bool compared = false;
    if (replaced) {
        restored.execute(QStringLiteral("attach database ? as replaced"), {*replaced});
        try {
            reports = differingFromReplaced(restored);
            compared = true;
        } catch (...) {
            restored.execute(QStringLiteral("detach database replaced"));
            if (!compareFailed)
                throw;
            compareFailed(std::current_exception());
        }
        if (compared)
            restored.execute(QStringLiteral("detach database replaced"));
    }
    if (!compared)
        restored.forEachRow(kTokenedReports, {}, [&reports](const SqlRow &row) { addReport(reports, row); });
    if (reports.empty())
        return 0;
    // What a results save queues, read from the restored data as it stands; a failure to write fails
    // the restore (unlike a save's, which must not undo the save).
    OfflineReportVerification verification(nullptr, {});
    return restored.transaction([&](SqlTransaction &txn) {
        int queued = 0;
        for (const auto &[reportId, ownerId] : reports) {
            const std::optional<QString> token
                = txn.queryValue(QStringLiteral("select verification_token from local_reports where id = ? and "
                                                "owner_id = ?"),
                         {reportId, ownerId})
                      .text();
            if (!token || !OfflineReportVerification::isWellFormedToken(*token))
                continue;
            verification.queueSnapshot(txn, ownerId, reportId, *token);
            ++queued;
        }
        return queued;
    });
}

} // namespace quorvel
