#include "features/mode_switch/data/mode_switch_service.h"

#include "core/database/local_database.h"
#include "core/database/local_file_storage.h"
#include "core/database/sql_json.h"
#include "core/database/sqlite_database.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_scheduler.h"
#include "core/sync/sync_service.h"
#include "core/utils/errors.h"

#include <algorithm>
#include <map>
#include <set>

namespace quorvel {

using namespace migrated_tables;

namespace {

// Ends the upload with a failure of this kind and sentence.
struct Stop
{
    ModeSwitchFailure kind;
    QString message;
    bool needsSignIn = false;
};

const QString kOfflineMessage = QStringLiteral("Quorvel could not be reached. Please check this PC's internet "
                                               "connection and try again. Nothing was changed — it is still in "
                                               "Offline Mode.");
const QString kNotUpdated = QStringLiteral("Quorvel's server has not been updated for the switch yet. Nothing was "
                                           "changed on this PC. Please try again later.");

Stop stopFor(const SyncTransportException &e)
{
    const QString code = e.code.value_or(QString());
    switch (e.kind) {
    case SyncFailureKind::offline:
        return {ModeSwitchFailure::offline, kOfflineMessage};
    case SyncFailureKind::unauthorized:
    case SyncFailureKind::alreadyEnrolled:
        if (code == QStringLiteral("BAD_MIGRATION"))
            return {ModeSwitchFailure::session,
                QStringLiteral("Quorvel closed this upload (it took too long or was restarted). Nothing was changed — "
                               "please press \"Switch to Online\" again.")};
        return {ModeSwitchFailure::session,
            QStringLiteral(
                "This PC's sync access has to be reset by Quorvel before it can switch. Nothing was changed.")};
    case SyncFailureKind::forbidden:
        if (code == QStringLiteral("NOT_ALLOWED"))
            return {ModeSwitchFailure::notRequested,
                QStringLiteral("Quorvel has not set your lab to Online Mode (or has changed it back). Nothing was "
                               "changed on this PC.")};
        return {ModeSwitchFailure::session,
            QStringLiteral("Quorvel did not allow this PC to switch. Nothing was changed on this PC — it is still in "
                           "Offline Mode. Please contact Quorvel support.")};
    case SyncFailureKind::rateLimited:
        return {ModeSwitchFailure::offline,
            QStringLiteral("Quorvel asked this PC to wait a little. Nothing was changed — please try again in a few "
                           "minutes.")};
    case SyncFailureKind::notReady:
        return {ModeSwitchFailure::serverMismatch, kNotUpdated};
    case SyncFailureKind::badRequest:
        return {ModeSwitchFailure::serverMismatch,
            QStringLiteral("Quorvel's server did not accept the data in the form this version of the app sends it. "
                           "Nothing was changed on this PC. Please update Quorvel and try again.")};
    case SyncFailureKind::server:
        if (code == QStringLiteral("REJECTED")) {
            const QString what = e.table ? QStringLiteral("some of your ") + labelOf(*e.table)
                                         : QStringLiteral("some of your records");
            return {ModeSwitchFailure::rejected,
                QStringLiteral("Quorvel's server could not store ") + what
                    + QStringLiteral(". Nothing was changed on this PC — it is still in Offline Mode with all of its "
                                     "data. Please contact Quorvel support.")};
        }
        return {ModeSwitchFailure::offline,
            QStringLiteral("Quorvel's server had a problem. Nothing was changed on this PC — please try again in a few "
                           "minutes.")};
    }
    return {ModeSwitchFailure::unexpected, kOfflineMessage};
}

bool retryable(const SyncTransportException &e)
{
    return e.kind == SyncFailureKind::offline || e.kind == SyncFailureKind::rateLimited
        || (e.kind == SyncFailureKind::server && (!e.statusCode || *e.statusCode >= 500));
}

QString textOf(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return dumpJson(value);
}

// The owner's rows of one local table, read a page at a time (keyset paging on id) so that the
// caller can send a page before the next is read.
class PageReader
{
public:
    PageReader(SqlExecutor &db, const MigratedTable &table, const QString &ownerId, int pageSize,
        const QStringList &columns = {})
        : m_db(db)
        , m_table(table)
        , m_ownerId(ownerId)
        , m_pageSize(pageSize)
        , m_select(columns.isEmpty() ? QStringLiteral("*") : columns.join(QStringLiteral(", ")))
    { }

    // The next page; empty once every row was handed over.
    std::vector<Json> next()
    {
        if (m_finished)
            return {};
        std::vector<SqlRow> page;
        if (m_table.single) {
            page = m_db.query(
                QStringLiteral("select %1 from %2 where owner_id = ?").arg(m_select, m_table.local), {m_ownerId});
            m_finished = true;
        } else {
            page = m_after
                ? m_db.query(QStringLiteral("select %1 from %2 where owner_id = ? and id > ? order by id limit ?")
                                 .arg(m_select, m_table.local),
                    {m_ownerId, *m_after, m_pageSize})
                : m_db.query(QStringLiteral("select %1 from %2 where owner_id = ? order by id limit ?")
                                 .arg(m_select, m_table.local),
                    {m_ownerId, m_pageSize});
            m_finished = int(page.size()) < m_pageSize;
        }
        std::vector<Json> rows;
        rows.reserve(page.size());
        for (const SqlRow &row : page)
            rows.push_back(sqlRowToJson(row));
        if (!m_table.single && !rows.empty())
            m_after = textOf(rows.back()["id"]);
        return rows;
    }

private:
    SqlExecutor &m_db;
    const MigratedTable &m_table;
    QString m_ownerId;
    int m_pageSize;
    QString m_select;
    std::optional<QString> m_after;
    bool m_finished = false;
};

// The owner's rows of one local table, handed over page by page.
template<typename Page>
void scan(SqlExecutor &db, const MigratedTable &table, const QString &ownerId, int pageSize, const QStringList &columns,
    Page &&onPage)
{
    PageReader reader(db, table, ownerId, pageSize, columns);
    for (std::vector<Json> page = reader.next(); !page.empty(); page = reader.next())
        onPage(std::move(page));
}

} // namespace

QString modeSwitchFailureName(ModeSwitchFailure failure)
{
    switch (failure) {
    case ModeSwitchFailure::busy:
        return QStringLiteral("busy");
    case ModeSwitchFailure::offline:
        return QStringLiteral("offline");
    case ModeSwitchFailure::session:
        return QStringLiteral("session");
    case ModeSwitchFailure::notRequested:
        return QStringLiteral("notRequested");
    case ModeSwitchFailure::pendingNotSent:
        return QStringLiteral("pendingNotSent");
    case ModeSwitchFailure::badData:
        return QStringLiteral("badData");
    case ModeSwitchFailure::serverMismatch:
        return QStringLiteral("serverMismatch");
    case ModeSwitchFailure::notVerified:
        return QStringLiteral("notVerified");
    case ModeSwitchFailure::changedDuringUpload:
        return QStringLiteral("changedDuringUpload");
    case ModeSwitchFailure::rejected:
        return QStringLiteral("rejected");
    case ModeSwitchFailure::unexpected:
        return QStringLiteral("unexpected");
    }
    return QStringLiteral("unknown");
}

ModeSwitchResult ModeSwitchResult::success(std::vector<std::pair<QString, qint64>> tables, QStringList warnings)
{
    ModeSwitchResult result;
    result.ok = true;
    result.tables = std::move(tables);
    result.warnings = std::move(warnings);
    result.message = QStringLiteral("Quorvel confirmed that all %1 records arrived safely.").arg(result.total());
    return result;
}

ModeSwitchResult ModeSwitchResult::failed(ModeSwitchFailure failure, QString message, bool needsSignIn)
{
    ModeSwitchResult result;
    result.failure = failure;
    result.message = std::move(message);
    result.needsSignIn = needsSignIn;
    return result;
}

qint64 ModeSwitchResult::total() const
{
    qint64 sum = 0;
    for (const auto &[name, count] : tables)
        sum += count;
    return sum;
}

ModeSwitchService::ModeSwitchService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{ }

Clock &ModeSwitchService::clock() const
{
    return m_deps.clock ? *m_deps.clock : Clock::system();
}

QCoro::Task<ModeSwitchResult> ModeSwitchService::uploadAndVerify(
    OfflineOwnerRecord record, std::function<void(ModeSwitchProgress)> onProgress)
{
    if (running)
        co_return ModeSwitchResult::failed(ModeSwitchFailure::busy, QStringLiteral("The switch is already running."));
    running = true;
    struct Clear
    {
        ~Clear() { ModeSwitchService::running = false; }
    } clear;
    const auto report = [onProgress](ModeSwitchProgress progress) {
        if (onProgress)
            onProgress(std::move(progress));
    };
    try {
        QCoro::Task<ModeSwitchResult> work = upload(record, report);
        co_return co_await std::move(work);
    } catch (const Stop &stop) {
        StartupDiagnostics::log(
            QStringLiteral("ModeSwitchService: stopped (%1)").arg(modeSwitchFailureName(stop.kind)));
        co_return ModeSwitchResult::failed(stop.kind, stop.message, stop.needsSignIn);
    } catch (const SyncTransportException &e) {
        const Stop stop = stopFor(e);
        StartupDiagnostics::log(QStringLiteral("ModeSwitchService: stopped (%1, %2, %3)")
                                    .arg(modeSwitchFailureName(stop.kind), syncFailureKindName(e.kind),
                                        e.statusCode ? QString::number(*e.statusCode) : QStringLiteral("null")));
        co_return ModeSwitchResult::failed(stop.kind, stop.message);
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("ModeSwitchService: unexpected %1: %2\n")
                .arg(errorTypeName(std::current_exception()), errorMessage(std::current_exception())));
        co_return ModeSwitchResult::failed(ModeSwitchFailure::unexpected,
            QStringLiteral("Something unexpected happened. Nothing was changed on this PC — it is still in Offline "
                           "Mode. Please try again."));
    }
}

QCoro::Task<ModeSwitchService::Session> ModeSwitchService::openSession(OfflineOwnerRecord record, bool fresh)
{
    try {
        QCoro::Task<SyncSession> open = m_deps.sync->openSession(record, fresh);
        const SyncSession session = co_await std::move(open);
        co_return Session {session.accountId, session.token};
    } catch (const SyncSessionException &e) {
        throw Stop {ModeSwitchFailure::session, e.message(), e.needsSignIn()};
    }
}

QCoro::Task<> ModeSwitchService::withRetry(std::function<QCoro::Task<>()> action)
{
    for (int attempt = 1;; ++attempt) {
        std::chrono::milliseconds wait {0};
        try {
            QCoro::Task<> once = action();
            co_await std::move(once);
            co_return;
        } catch (const SyncTransportException &e) {
            if (!retryable(e) || attempt >= kMaxAttempts)
                throw;
            wait = e.kind == SyncFailureKind::rateLimited
                ? std::chrono::milliseconds(e.retryAfter.value_or(std::chrono::seconds(20)))
                : std::chrono::milliseconds(std::chrono::seconds(3 * attempt));
            wait = std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(90));
        }
        QCoro::Task<> sleeping = clock().sleep(wait);
        co_await std::move(sleeping);
    }
}

QCoro::Task<QStringList> ModeSwitchService::sendWaitingItems(
    OfflineOwnerRecord record, const std::function<void(ModeSwitchProgress)> &report)
{
    for (int run = 0; run < kMaxSyncRuns; ++run) {
        report({QStringLiteral("Sending waiting items to Quorvel…"), 0.04});
        QCoro::Task<SyncRunSummary> once = m_deps.sync->runOnce(record, true);
        const SyncRunSummary summary = co_await std::move(once);
        switch (summary.outcome) {
        case SyncOutcome::ok:
        case SyncOutcome::nothingToDo: {
            QCoro::Task<SyncCounts> reading = SyncOutbox::counts();
            const SyncCounts counts = co_await std::move(reading);
            if (counts.pending > 0)
                continue;
            QStringList warnings;
            if (counts.failed > 0)
                warnings << QStringLiteral("%1 activity entries were refused by Quorvel earlier and stay in the copy "
                                           "kept on this PC.")
                                .arg(counts.failed);
            if (counts.held > 0)
                warnings << QStringLiteral("%1 items were not sent because sharing for them was switched off. Report "
                                           "QR codes printed while offline may not verify for those reports.")
                                .arg(counts.held);
            co_return warnings;
        }
        case SyncOutcome::offline:
            throw Stop {ModeSwitchFailure::offline, kOfflineMessage};
        case SyncOutcome::notReady:
            throw Stop {ModeSwitchFailure::serverMismatch, kNotUpdated};
        case SyncOutcome::rateLimited:
        case SyncOutcome::paused:
        case SyncOutcome::error:
            throw Stop {ModeSwitchFailure::pendingNotSent,
                QStringLiteral("Items that are waiting on this PC could not be sent to Quorvel first: ")
                    + summary.message + QStringLiteral(" Nothing was changed — it is still in Offline Mode."),
                summary.needsSignIn()};
        }
    }
    QCoro::Task<SyncCounts> reading = SyncOutbox::counts();
    const SyncCounts counts = co_await std::move(reading);
    throw Stop {ModeSwitchFailure::pendingNotSent,
        QStringLiteral("%1 items waiting on this PC could not be sent to Quorvel yet. Nothing was changed — it is "
                       "still in Offline Mode. Please try again.")
            .arg(counts.pending)};
}

QCoro::Task<ModeSwitchResult> ModeSwitchService::upload(
    OfflineOwnerRecord record, std::function<void(ModeSwitchProgress)> report)
{
    const QString owner = record.ownerId;
    report({QStringLiteral("Checking this PC…"), 0.01});
    if (m_deps.backups && m_deps.backups->isBusy())
        throw Stop {ModeSwitchFailure::busy,
            QStringLiteral("A backup or restore is running on this PC. Please try again in a moment.")};
    QCoro::Task<Session> opening = openSession(record, false);
    Session session = co_await std::move(opening);

    report({QStringLiteral("Asking Quorvel to confirm the switch…"), 0.02});
    ModeDirective directive;
    const auto askDirective = [&]() -> QCoro::Task<> {
        QCoro::Task<ModeDirective> asking = m_deps.sync->transport().directive(session.accountId, session.token);
        directive = co_await std::move(asking);
    };
    bool reenrol = false;
    try {
        QCoro::Task<> asking = withRetry(askDirective);
        co_await std::move(asking);
    } catch (const SyncTransportException &e) {
        if (e.kind != SyncFailureKind::unauthorized)
            throw;
        reenrol = true;
    }
    if (reenrol) {
        QCoro::Task<Session> fresh = openSession(record, true);
        session = co_await std::move(fresh);
        QCoro::Task<> asking = withRetry(askDirective);
        co_await std::move(asking);
    }
    QCoro::Task<> publishing = m_deps.sync->publishDirective(directive);
    co_await std::move(publishing);
    if (directive.mode != DirectedMode::online)
        throw Stop {ModeSwitchFailure::notRequested,
            QStringLiteral("Quorvel has not set your lab to Online Mode (or has changed it back). Nothing was changed "
                           "on this PC — it stays in Offline Mode.")};

    QCoro::Task<QStringList> sending = sendWaitingItems(record, report);
    QStringList warnings = co_await std::move(sending);

    // Preflight: every key and link must be a UUID, keys unique, before anything is sent.
    report({QStringLiteral("Checking the data on this PC…"), 0.08});
    QCoro::Task<std::shared_ptr<SqliteDatabase>> opened = LocalDatabase::open();
    const std::shared_ptr<SqliteDatabase> db = co_await std::move(opened);
    std::map<QString, qint64> counts;
    qint64 total = 0;
    for (const MigratedTable &table : specs()) {
        const QString key = table.keyColumn();
        qint64 rows = 0, badIds = 0, badLinks = 0, duplicates = 0;
        std::set<QString> seen;
        scan(*db, table, owner, kCheckPage, QStringList {key} + table.links, [&](std::vector<Json> page) {
            for (const Json &row : page) {
                ++rows;
                const QString id = textOf(row.value(key.toStdString(), Json()));
                if (!isUuid(id)) {
                    ++badIds;
                    continue;
                }
                if (!seen.insert(id.toLower()).second)
                    ++duplicates;
                for (const QString &link : table.links) {
                    const QString value = textOf(row.value(link.toStdString(), Json()));
                    if (!value.isEmpty() && !isUuid(value))
                        ++badLinks;
                }
            }
        });
        if (badIds + badLinks + duplicates > 0) {
            StartupDiagnostics::log(
                QStringLiteral("ModeSwitchService: preflight %1: badIds=%2 badLinks=%3 duplicates=%4")
                    .arg(table.remote)
                    .arg(badIds)
                    .arg(badLinks)
                    .arg(duplicates));
            throw Stop {ModeSwitchFailure::badData,
                QStringLiteral("Some of your %1 on this PC cannot be moved as they are (%2 record(s) have a damaged id "
                               "or link). Nothing was changed — it is still in Offline Mode with all of its data. "
                               "Please contact Quorvel support so the data can be repaired.")
                    .arg(table.label)
                    .arg(badIds + badLinks + duplicates)};
        }
        counts[table.remote] = rows;
        total += rows;
    }
    report({QStringLiteral("Checked the data on this PC."), 0.1});
    for (const MigratedTable &table : specs()) {
        try {
            const qint64 others
                = db->queryValue(QStringLiteral("select count(*) as c from %1 where owner_id is null or owner_id != ?")
                                     .arg(table.local),
                        {owner})
                      .integer()
                      .value_or(0);
            if (others > 0)
                warnings << QStringLiteral("%1 %2 record(s) on this PC belong to a different lab account and were not "
                                           "uploaded. They stay in the copy kept on this PC.")
                                .arg(others)
                                .arg(table.label);
        } catch (const std::exception &) {
            // A table that cannot be counted only loses its warning.
        }
    }

    report({QStringLiteral("Starting the upload…"), 0.12});
    MigrationStart start;
    const auto begin = [&]() -> QCoro::Task<> {
        QCoro::Task<MigrationStart> beginning = m_deps.sync->transport().migrateBegin(session.accountId, session.token);
        start = co_await std::move(beginning);
    };
    QCoro::Task<> beginning = withRetry(begin);
    co_await std::move(beginning);
    const std::set<QString> serverTables(start.tables.begin(), start.tables.end());
    std::set<QString> ours;
    for (const MigratedTable &table : specs())
        ours.insert(table.remote);
    if (serverTables != ours)
        throw Stop {ModeSwitchFailure::serverMismatch,
            QStringLiteral("Quorvel's server and this version of the app do not match (they expect different data). "
                           "Nothing was changed on this PC. Please update Quorvel and try again.")};

    const QDateTime now = clock().now();
    std::map<QString, Uploaded> uploaded;
    qint64 done = 0;
    for (const QString &remote : start.tables) {
        const MigratedTable &table = *specFor(remote);
        QStringList ids;
        ContentDigest content(table.keyColumn());
        // Each page is mapped, chunked and sent before the next is read.
        PageReader reader(*db, table, owner, kUploadPage);
        for (std::vector<Json> page = reader.next(); !page.empty(); page = reader.next()) {
            for (const Json &row : page)
                content.add(row);
            std::vector<Json> mapped;
            mapped.reserve(page.size());
            for (const Json &row : page)
                mapped.push_back(table.map(row, now));
            for (std::vector<Json> &chunk : chunks(mapped)) {
                const auto send = [&, chunk = std::move(chunk)]() -> QCoro::Task<> {
                    QCoro::Task<> pushing = m_deps.sync->transport().migratePush(
                        session.accountId, start.migrationId, table.remote, chunk, session.token);
                    co_await std::move(pushing);
                };
                QCoro::Task<> pushing = withRetry(send);
                co_await std::move(pushing);
            }
            for (const Json &row : mapped)
                ids << textOf(row["id"]);
            done += qint64(page.size());
            report({QStringLiteral("Uploading %1…").arg(table.label),
                total == 0 ? 0.8 : double(done) / double(total) * 0.72 + 0.12});
        }
        uploaded[remote] = Uploaded {ids.size(), digestOf(ids), content.result()};
    }

    report({QStringLiteral("Uploading the logo and signatures…"), 0.86});
    QCoro::Task<QStringList> images = uploadImages(session, start.migrationId, owner);
    const QStringList imageWarnings = co_await std::move(images);

    report({QStringLiteral("Asking Quorvel to verify everything…"), 0.92});
    Json expected = Json::object();
    std::vector<std::pair<QString, qint64>> tables;
    for (const QString &remote : start.tables) {
        const Uploaded &u = uploaded[remote];
        if (u.count == 0)
            continue;
        expected[remote.toStdString()] = Json {{"count", u.count}, {"digest", u.digest}};
        tables.emplace_back(remote, u.count);
    }
    MigrationVerdict verdict;
    const auto finish = [&]() -> QCoro::Task<> {
        QCoro::Task<MigrationVerdict> finishing
            = m_deps.sync->transport().migrateFinish(session.accountId, start.migrationId, expected, session.token);
        verdict = co_await std::move(finishing);
    };
    QCoro::Task<> finishing = withRetry(finish);
    co_await std::move(finishing);
    if (!verdict.verified) {
        QStringList labels;
        for (const Json &mismatch : verdict.mismatches) {
            const QString label = labelOf(textOf(mismatch.value("table", Json())));
            if (!labels.contains(label))
                labels << label;
        }
        throw Stop {ModeSwitchFailure::notVerified,
            QStringLiteral("Quorvel could not confirm that all of your data arrived")
                + (labels.isEmpty() ? QString() : QStringLiteral(" (") + labels.join(QStringLiteral(", ")) + u')')
                + QStringLiteral(". Nothing was changed on this PC — it is still in Offline Mode with all of its "
                                 "data. Please try again; if this keeps happening, contact Quorvel.")};
    }

    // Re-read: the ids and the whole content of every row must be as uploaded, so that a record
    // added, removed or edited meanwhile stops the switch instead of being left behind.
    report({QStringLiteral("Making sure nothing changed during the upload…"), 0.97});
    for (const MigratedTable &table : specs()) {
        QStringList ids;
        ContentDigest content(table.keyColumn());
        scan(*db, table, owner, kCheckPage, {}, [&](std::vector<Json> page) {
            for (Json &row : page) {
                ids << textOf(row[table.keyColumn().toStdString()]).toLower();
                content.add(row);
            }
        });
        const auto it = uploaded.find(table.remote);
        const bool had = it != uploaded.end() && it->second.count > 0;
        const bool same = had
            ? !ids.isEmpty() && digestOf(ids) == it->second.digest && content.result() == it->second.contentDigest
            : ids.isEmpty();
        if (!same)
            throw Stop {ModeSwitchFailure::changedDuringUpload,
                QStringLiteral("Some records on this PC were added or removed while the data was being uploaded, "
                               "so the switch was not completed. Nothing was lost — it is still in Offline "
                               "Mode. Please try again and do not use Quorvel until it finishes.")};
    }
    report({QStringLiteral("Verified."), 1.0});
    warnings << imageWarnings;
    co_return ModeSwitchResult::success(std::move(tables), std::move(warnings));
}

QCoro::Task<QStringList> ModeSwitchService::uploadImages(Session session, QString migrationId, QString ownerId)
{
    struct Image
    {
        QString kind;
        std::optional<QString> entityId;
        QString label;
        QString path;
    };
    std::vector<Image> images;
    {
        QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = LocalDatabase::open();
        const std::shared_ptr<SqliteDatabase> db = co_await std::move(opening);
        if (const auto logo = db->queryFirst(
                QStringLiteral("select logo_path from local_lab_profile where owner_id = ? limit 1"), {ownerId}))
            images.push_back({QStringLiteral("logo"), std::nullopt, QStringLiteral("lab logo"),
                textOf(sqlRowToJson(*logo).value("logo_path", Json()))});
        const auto staff = [&](const char *table, const char *kind, const char *label) {
            for (const SqlRow &row : db->query(
                     QStringLiteral("select id, signature_path from %1 where owner_id = ? and signature_path is not "
                                    "null and signature_path != '' order by id")
                         .arg(QLatin1String(table)),
                     {ownerId})) {
                const Json json = sqlRowToJson(row);
                images.push_back({QLatin1String(kind), textOf(json.value("id", Json())).toLower(), QLatin1String(label),
                    textOf(json.value("signature_path", Json()))});
            }
        };
        staff("local_doctors", "doctor_signature", "doctor signature");
        staff("local_technicians", "technician_signature", "technician signature");
    }
    QStringList warnings;
    static const QByteArray kPng("\x89PNG\r\n\x1a\n", 8);
    for (const Image &image : images) {
        if (image.path.isEmpty())
            continue;
        // One byte over the limit is enough to refuse a file; a huge one is never loaded whole.
        QCoro::Task<std::optional<QByteArray>> reading
            = m_deps.files->readBrandingImage(image.path, kMaxImageBytes + 1);
        const std::optional<QByteArray> bytes = co_await std::move(reading);
        if (!bytes || bytes->isEmpty()) {
            warnings << QStringLiteral("The %1 image file was missing on this PC and was not uploaded. You can add it "
                                       "again in Online Mode.")
                            .arg(image.label);
            continue;
        }
        if (!bytes->startsWith(kPng) || bytes->size() > kMaxImageBytes) {
            warnings << QStringLiteral("The %1 image could not be uploaded (it must be a PNG up to 1 MB). You can add "
                                       "it again in Online Mode.")
                            .arg(image.label);
            continue;
        }
        const auto send = [&]() -> QCoro::Task<> {
            QCoro::Task<> sending = m_deps.sync->transport().migrateFile(
                session.accountId, migrationId, image.kind, image.entityId, *bytes, session.token);
            co_await std::move(sending);
        };
        bool refused = false;
        try {
            QCoro::Task<> sending = withRetry(send);
            co_await std::move(sending);
        } catch (const SyncTransportException &e) {
            if (e.kind != SyncFailureKind::badRequest)
                throw;
            StartupDiagnostics::log(QStringLiteral("ModeSwitchService: image \"%1\" not uploaded (badRequest, %2)")
                                        .arg(image.kind, e.code.value_or(QStringLiteral("null"))));
            refused = true;
        }
        if (refused)
            warnings << QStringLiteral("The %1 image could not be uploaded. You can add it again in Online Mode.")
                            .arg(image.label);
    }
    co_return warnings;
}

QCoro::Task<ModeCommitResult> ModeSwitchService::commitToOnline(OfflineOwnerRecord record)
{
    ModeCommitResult result;
    bool recordCleared = false;
    try {
        // A sync run still writing would race the copy and the removal: wait for it (bounded) and
        // otherwise stop before anything changes.
        bool idle = true;
        for (int wait = 0; wait < 2; ++wait) {
            QCoro::Task<bool> waiting = m_deps.sync->waitUntilIdle();
            idle = co_await std::move(waiting);
            if (idle)
                break;
        }
        QCoro::Task<std::optional<QString>> reading = readLabEmail(record.ownerId);
        result.email = co_await std::move(reading);
        if (!idle) {
            StartupDiagnostics::log(
                QStringLiteral("ModeSwitchService.commit: a sync run was still going; not committed"));
            result.message = QStringLiteral("Your data was uploaded and verified, but a sync on this PC was still "
                                            "running, so the switch was not finished. Nothing was lost — you are "
                                            "still in Offline Mode. Please try again in a minute.");
            co_return result;
        }
        SafetyCopy copy;
        try {
            QCoro::Task<SafetyCopy> saving = m_deps.backups->saveCopyBeforeOnlineSwitch();
            copy = co_await std::move(saving);
        } catch (const SafetyCopyError &e) {
            result.message = QStringLiteral("Your data was uploaded and verified, but a safety copy could not be made "
                                            "on this PC (")
                + e.message()
                + QStringLiteral(") so the switch was not finished. Nothing was lost — you are still in Offline Mode. "
                                 "Please try again.");
            co_return result;
        }
        QCoro::Task<> clearing = m_deps.ownerStore->clear();
        co_await std::move(clearing);
        recordCleared = true;
        QCoro::Task<std::optional<OfflineOwnerRecord>> rereading = m_deps.ownerStore->read();
        if (const auto still = co_await std::move(rereading)) {
            result.message = QStringLiteral("Your data was uploaded and verified, but this PC could not be switched "
                                            "over. You are still in Offline Mode and nothing was lost. Please try "
                                            "again.");
            result.backupPath = copy.path;
            co_return result;
        }
        if (m_deps.scheduler)
            m_deps.scheduler->stop();
        QCoro::Task<> forgetting = m_deps.sync->credentials().clear();
        co_await std::move(forgetting);
        m_deps.sync->forgetDirective();
        QCoro::Task<bool> removing = m_deps.backups->removeLiveDatabaseAfterOnlineSwitch();
        result.liveDatabaseRemoved = co_await std::move(removing);
        result.committed = true;
        result.backupPath = copy.path;
        result.message = QStringLiteral("This PC is now in Online Mode. A copy of the data that was on this PC is "
                                        "kept in the folder \"%1\" inside Quorvel's backups.")
                             .arg(copy.folderName);
        // The user hears of a file left behind once, from the controller's warning; where it lies
        // is for the log.
        if (!result.liveDatabaseRemoved)
            StartupDiagnostics::log(
                QStringLiteral("ModeSwitchService.commit: the live database %1 could NOT be removed")
                    .arg(LocalDatabase::filePath()));
        co_return result;
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("ModeSwitchService.commit: unexpected %1: %2\n")
                .arg(errorTypeName(std::current_exception()), errorMessage(std::current_exception())));
    }
    ModeCommitResult failed;
    failed.message = recordCleared
        // The owner record is gone, so the next start is in online mode: say that, not "press again".
        ? QStringLiteral("Your data was uploaded and verified, but finishing the switch on this PC failed. Nothing "
                         "was lost. Please close Quorvel and open it again: it will start in Online Mode, where you "
                         "sign in with your account.")
        : QStringLiteral("Your data was uploaded and verified, but finishing the switch on this PC failed. Nothing "
                         "was lost — you are still in Offline Mode. Please try again.");
    co_return failed;
}

QCoro::Task<std::optional<QString>> ModeSwitchService::readLabEmail(QString ownerId)
{
    try {
        QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = LocalDatabase::open();
        const std::shared_ptr<SqliteDatabase> db = co_await std::move(opening);
        const auto row = db->queryFirst(
            QStringLiteral("select email from local_lab_profile where owner_id = ? limit 1"), {ownerId});
        if (!row)
            co_return std::nullopt;
        const QString email = textOf(sqlRowToJson(*row).value("email", Json())).trimmed();
        co_return email.isEmpty() ? std::nullopt : std::optional<QString>(email);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace quorvel
