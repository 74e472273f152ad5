#include "core/backup/outbox_carry.h"

#include "core/database/local_database.h"
#include "core/sync/sync_channels.h"
#include "core/sync/sync_outbox.h"
#include "core/utils/json.h"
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

// A report whose snapshot is queued: its owner's id and its token, as the restored data holds them.
struct TokenedReport
{
    QString ownerId;
    QString token;
};

// Reports by id.
using Reports = std::map<QString, TokenedReport>;

const QString kTokenedReports
    = QStringLiteral("select id as report_id, owner_id, verification_token from main.local_reports "
                     "where verification_token is not null");

// The SQL function of the restored connection that hashes a stored token as the outbox keys it.
const QString kTokenHash = QStringLiteral("token_hash");

void addReport(Reports &reports, const SqlRow &row)
{
    reports.emplace(row.text(QStringLiteral("report_id")).value_or(QString()),
        TokenedReport {row.text(QStringLiteral("owner_id")).value_or(QString()),
            row.text(QStringLiteral("verification_token")).value_or(QString())});
}

QString tokenHashOf(const SqlRow &row)
{
    return OfflineReportVerification::hashToken(row.text(QStringLiteral("verification_token")).value_or(QString()));
}

QString entityOf(const SqlRow &row)
{
    return row.text(QStringLiteral("entity_id")).value_or(QString());
}

// The restored data's reports holding the tokens a restore asks about, by the token's hash.
class Holders
{
public:
    void add(const SqlRow &row) { m_reports.emplace(tokenHashOf(row), row); }

    // Finds the holders of those of `hashes` not known yet, in one pass over the tokens, each
    // hashed in SQLite's own loop: a large lab holds many, and only the few asked about come out.
    void find(SqliteDatabase &db, const std::set<QString> &hashes)
    {
        Json wanted = Json::array();
        for (const QString &hash : hashes) {
            if (!m_reports.contains(hash))
                wanted.push_back(hash);
        }
        if (wanted.empty())
            return;
        db.defineTextFunction(kTokenHash, &OfflineReportVerification::hashTokenUtf8);
        db.forEachRow(kTokenedReports
                + QStringLiteral(" and %1(verification_token) in (select value from json_each(?))").arg(kTokenHash),
            {QString::fromStdString(wanted.dump())}, [this](const SqlRow &row) { add(row); });
    }

    bool holds(const QString &hash) const { return m_reports.contains(hash); }

    void addHolder(Reports &reports, const QString &hash) const
    {
        if (const auto it = m_reports.find(hash); it != m_reports.end())
            addReport(reports, it->second);
    }

private:
    std::map<QString, SqlRow> m_reports;
};

// Tokens to withdraw: the owner's id by the token's hash.
using Withdrawals = std::map<QString, QString>;

// What the comparison with the replaced data finds: the reports whose token may answer otherwise
// on the server, the tokens of the replaced outbox's items queued after the backup, whose
// holders, if any, may too, and the tokens the restored data withdrew that the replaced data did
// not.
struct Differing
{
    Reports reports;
    std::set<QString> later;
    Withdrawals withdrawn;
};

// Whether the file attached as `schema` has `table`: a live file whose record of withdrawn tokens
// could not be added at its open has none.
bool hasTable(SqlExecutor &db, const QString &schema, const char *table)
{
    return db.queryValue(
                 QStringLiteral("select count(*) from %1.sqlite_master where type = 'table' and name = ?").arg(schema),
                 {QString::fromLatin1(table)})
               .integer()
               .value_or(0)
        > 0;
}

// The tokens the restored data (the connection's main file) withdrew, by its own record; with
// the replaced data attached, only those it does not record too: what that data withdrew was
// withdrawn on the server while it was in use, and nothing since has made it answer.
Withdrawals withdrawnByRestored(SqlExecutor &db, bool replacedAttached)
{
    const QLatin1String table(LocalDatabase::kWithdrawnTokensTable);
    QString sql = QStringLiteral("select w.token_hash, w.owner_id from main.%1 w").arg(table);
    if (replacedAttached && hasTable(db, QStringLiteral("replaced"), LocalDatabase::kWithdrawnTokensTable))
        sql += QStringLiteral(" where not exists (select 1 from replaced.%1 r where r.token_hash = w.token_hash)")
                   .arg(table);
    Withdrawals withdrawn;
    db.forEachRow(sql, {}, [&withdrawn](const SqlRow &row) {
        withdrawn.emplace(row.text(QStringLiteral("token_hash")).value_or(QString()),
            row.text(QStringLiteral("owner_id")).value_or(QString()));
    });
    return withdrawn;
}

// Compares the restored data (the connection's main file) with the data being replaced, attached
// as "replaced"; the holders of the differing reports' tokens are noted.
Differing differingFromReplaced(SqlExecutor &db, Holders &holders)
{
    Differing differing;
    db.forEachRow(
        OfflineReportVerification::differingSnapshots(QStringLiteral("replaced")), {}, [&](const SqlRow &row) {
            addReport(differing.reports, row);
            holders.add(row);
        });
    // Items queued after the backup: what went out of their token before them is not known.
    db.forEachRow(QStringLiteral("select distinct o.entity_id from replaced.sync_outbox o where o.channel = ? and "
                                 "o.entity_type = ? and not exists (select 1 from main.sync_outbox m where "
                                 "m.item_id = o.item_id)"),
        {QString::fromLatin1(SyncChannels::kReportVerification),
            QString::fromLatin1(OfflineReportVerification::kEntityType)},
        [&](const SqlRow &row) { differing.later.insert(entityOf(row)); });
    // The other way: what the restored data withdrew, which the replaced data may answer again.
    differing.withdrawn = withdrawnByRestored(db, true);
    return differing;
}

// Whether `db`'s outbox holds the item already.
bool isQueuedIn(SqlExecutor &db, const SqlRow &item)
{
    return db.queryValue(QStringLiteral("select count(*) from sync_outbox where item_id = ?"),
                 {item.value(QStringLiteral("item_id"))})
               .integer()
               .value_or(0)
        > 0;
}

// Puts `records` into the restored outbox (OutboxCarry::takeAlong), leaving out the items of
// tokens `holders` holds and of those withdrawn.
int carryInto(
    SqlExecutor &restored, const std::vector<SqlRow> &records, const Holders &holders, const Withdrawals &withdrawn)
{
    if (records.empty())
        return 0;
    return restored.transaction([&](SqlTransaction &txn) {
        // One place in the line for the lot, in their order: the next item queued here numbers
        // itself past the highest there is.
        qint64 seq = SyncOutbox::nextSeq(txn);
        int carried = 0;
        for (const SqlRow &record : records) {
            if (isQueuedIn(txn, record))
                continue;
            if (isSnapshotChannel(record)) {
                if (holders.holds(entityOf(record)) || withdrawn.contains(entityOf(record)))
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

// Queues the restored data's snapshot of each of `reports`, read from it as it stands, and the
// withdrawal of each token `withdrawn`, in place of every item of it there; a failure to write
// fails the restore (unlike a save's, which must not undo the save). Yields how many of each were
// queued (a report without its patient row makes no snapshot).
OutboxCarry::Taken queueAfresh(SqlExecutor &restored, const Reports &reports, const Withdrawals &withdrawn)
{
    OutboxCarry::Taken queued;
    if (reports.empty() && withdrawn.empty())
        return queued;
    OfflineReportVerification verification(nullptr, {});
    const QString channel = QString::fromLatin1(SyncChannels::kReportVerification);
    const QString entityType = QString::fromLatin1(OfflineReportVerification::kEntityType);
    restored.transaction([&](SqlTransaction &txn) {
        for (const auto &[reportId, report] : reports) {
            if (OfflineReportVerification::isWellFormedToken(report.token)
                && verification.queueSnapshot(txn, report.ownerId, reportId, report.token))
                ++queued.snapshots;
        }
        for (const auto &[hash, ownerId] : withdrawn) {
            // Only the newest state of a token waits, as when a snapshot is queued: whatever the
            // restored outbox holds of it (an older withdrawal included) is superseded.
            txn.execute(
                QStringLiteral("delete from sync_outbox where channel = ? and entity_type = ? and entity_id = ?"),
                {channel, entityType, hash});
            if (SyncOutbox::enqueue(txn, channel, hash, entityType, SyncOp::delete_, ownerId)
                == SyncEnqueueResult::queued)
                ++queued.withdrawals;
        }
        return 0;
    });
    return queued;
}

// The comparison of the restored data with the data at `replaced`, attached for it.
Differing compareWithReplaced(SqliteDatabase &restored, const QString &replaced, Holders &holders)
{
    restored.execute(QStringLiteral("attach database ? as replaced"), {replaced});
    Differing differing;
    try {
        differing = differingFromReplaced(restored, holders);
    } catch (...) {
        restored.execute(QStringLiteral("detach database replaced"));
        throw;
    }
    restored.execute(QStringLiteral("detach database replaced"));
    return differing;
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

OutboxCarry::Taken OutboxCarry::takeAlong(SqliteDatabase &restored, const std::vector<SqlRow> &records,
    const std::optional<QString> &replaced, const std::function<void(std::exception_ptr)> &compareFailed)
{
    // A copy made by an older build has no record: it withdrew nothing it can name.
    SqlBatch record;
    LocalDatabase::addWithdrawnTokens(record);
    restored.applyBatch(record);
    const bool refreshing
        = SyncOutbox::isChannelEnabled(restored, QString::fromLatin1(SyncChannels::kReportVerification));
    Holders holders;
    std::optional<Differing> differing;
    if (refreshing && replaced) {
        try {
            differing = compareWithReplaced(restored, *replaced, holders);
        } catch (...) {
            if (!compareFailed)
                throw;
            compareFailed(std::current_exception());
        }
    }
    Withdrawals withdrawn;
    if (differing)
        withdrawn = differing->withdrawn;
    else if (refreshing)
        withdrawn = withdrawnByRestored(restored, false);
    // Whom the tokens of the items that may be carried (those the restored outbox does not hold
    // already) and of those queued after the backup belong to, where the comparison has not named
    // them already: found at once for both. A token withdrawn has no holder there.
    std::set<QString> asked;
    if (differing) {
        for (const QString &hash : differing->later) {
            if (!withdrawn.contains(hash))
                asked.insert(hash);
        }
    }
    for (const SqlRow &record : records) {
        if (isSnapshotChannel(record) && !withdrawn.contains(entityOf(record)) && !isQueuedIn(restored, record))
            asked.insert(entityOf(record));
    }
    holders.find(restored, asked);

    Taken taken;
    taken.items = carryInto(restored, records, holders, withdrawn);
    if (!refreshing)
        return taken;
    Reports reports;
    if (differing) {
        reports = std::move(differing->reports);
        for (const QString &hash : differing->later)
            holders.addHolder(reports, hash);
    } else {
        restored.forEachRow(kTokenedReports, {}, [&reports](const SqlRow &row) { addReport(reports, row); });
    }
    const Taken queued = queueAfresh(restored, reports, withdrawn);
    taken.snapshots = queued.snapshots;
    taken.withdrawals = queued.withdrawals;
    return taken;
}

} // namespace quorvel
