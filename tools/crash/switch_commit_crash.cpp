// Crash safety of the switch to online mode. Each round prepares an offline PC whose upload the
// server has already verified (owner record, sync token, the server's online directive, rows in
// the migrated tables and a logo), then starts this program as a child that runs the switch's
// commit and kills it with SIGKILL: first once at every step the commit passes (the child says
// where it is and waits there), then at random moments of a whole commit. After each kill another
// child starts the app's start-up logic afresh and finds the PC in one of two states, never in
// between:
//  - offline: the stored owner record, the sync token, the saved online directive, every row and
//    the logo as before; and a commit run to its end then goes through;
//  - online: no owner record (read without error), and a verified safety copy holding every row
//    and the logo.
// Last line: "switch_crash_rounds: N, offline: A, online: B, broken: C"; the exit code is 0 only
// when C is 0 and every step of the commit was reached.
//
//   switch_commit_crash [random rounds=200] [seed|random] [seconds]
//
// With `seconds`, the random rounds also stop once that much time is spent in all (the rounds at
// every step are always made), so that a slow machine shortens the run instead of overrunning.

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/backup/local_backup_service.h"
#include "core/config/app_paths.h"
#include "core/database/local_database.h"
#include "core/database/local_file_storage.h"
#include "core/database/sql_json.h"
#include "core/database/sqlite_database.h"
#include "core/di/clock_provider.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"
#include "core/sync/sync_service.h"
#include "core/utils/errors.h"
#include "features/mode_switch/data/mode_switch_service.h"
#include "features/mode_switch/presentation/mode_switch_providers.h"
#include "startup.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace quorvel;
using namespace quorvel::migrated_tables;

namespace {

const QString kOwner = QStringLiteral("5b8f3c2e-7d41-4c1a-9e0b-3f6a2d9c8e71");
const QString kDevice = QStringLiteral("0d5a8e7c-64b1-4f3e-8a92-1c7b3e5f9d20");
const QString kToken = QStringLiteral("Tq3x9LmZ0aB7cD4eF1gH8iJ2kK5lM6nN-oP_qR3sS7t");
constexpr int kAuditRows = 400; // enough for the copy to take a while, few enough for short rounds

void say(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// What every child shares: the sandbox, a secure store kept in a file (the platform's store does
// not outlive a killed process in this sandbox), and the step at which the child stops.

QString g_root;
QString g_stopAt;

// The child passes `step`: it says so, and waits there to be killed when it is the chosen one.
void at(const QString &step)
{
    say(QStringLiteral("at ") + step);
    if (step == g_stopAt) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

QString secretsFile()
{
    return QDir(g_root).filePath(QStringLiteral("secure_store.json"));
}

class FileSecureStore : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const Json all = load();
        const auto it = all.find(key.toStdString());
        if (it == all.end())
            co_return std::nullopt;
        co_return QString::fromStdString(it->get<std::string>());
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        Json all = load();
        all[key.toStdString()] = value.toStdString();
        store(all);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        at(QStringLiteral("secrets.remove"));
        Json all = load();
        all.erase(key.toStdString());
        store(all);
        at(QStringLiteral("secrets.removed"));
        co_return;
    }

private:
    static Json load()
    {
        QFile file(secretsFile());
        if (!file.open(QIODevice::ReadOnly))
            return Json::object();
        return Json::parse(file.readAll().toStdString());
    }
    static void store(const Json &all)
    {
        QSaveFile file(secretsFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(all.dump())) < 0 || !file.commit())
            throw SecureStoreError("cannot write the secure store file");
    }
};

class PausingOwnerStore : public OfflineOwnerStore
{
public:
    QCoro::Task<> clear() override
    {
        at(QStringLiteral("owner.clear"));
        QCoro::Task<> clearing = OfflineOwnerStore::clear();
        co_await std::move(clearing);
        at(QStringLiteral("owner.cleared"));
    }
};

class PausingBackups : public OnlineSwitchBackups
{
public:
    explicit PausingBackups(std::shared_ptr<OnlineSwitchBackups> real)
        : m_real(std::move(real))
    { }
    bool isBusy() const override { return m_real->isBusy(); }
    QCoro::Task<SafetyCopy> saveCopyBeforeOnlineSwitch() override
    {
        at(QStringLiteral("copy.start"));
        QCoro::Task<SafetyCopy> saving = m_real->saveCopyBeforeOnlineSwitch();
        SafetyCopy copy = co_await std::move(saving);
        at(QStringLiteral("copy.made"));
        co_return copy;
    }
    QCoro::Task<bool> removeLiveDatabaseAfterOnlineSwitch() override
    {
        at(QStringLiteral("live.remove"));
        QCoro::Task<bool> removing = m_real->removeLiveDatabaseAfterOnlineSwitch();
        const bool removed = co_await std::move(removing);
        at(QStringLiteral("live.removed"));
        co_return removed;
    }
    QCoro::Task<bool> removeLabLeftoversAfterLogout(SafetyCopy copy) override
    {
        QCoro::Task<bool> removing = m_real->removeLabLeftoversAfterLogout(std::move(copy));
        const bool removed = co_await std::move(removing);
        co_return removed;
    }

private:
    std::shared_ptr<OnlineSwitchBackups> m_real;
};

// The app's own services over the sandbox; the backup service stops at its named steps too.
void wire(AppContainer &container)
{
    container.overrideWithValue(secureStoreProvider, std::shared_ptr<SecureStore>(std::make_shared<FileSecureStore>()));
    container.overrideWith(localBackupServiceProvider, [](AppContainer &c) {
        LocalBackupService::Dependencies deps;
        deps.clock = c.read(clockProvider).get();
        deps.pcOwnerId = [] { return std::optional<QString>(kOwner); };
        deps.faultHook = [](const QString &step) { at(QStringLiteral("backup.") + step); };
        deps.preferences = c.read(preferencesStoreProvider);
        return std::make_shared<LocalBackupService>(std::move(deps));
    });
    auto services = std::make_shared<StartupServices>();
    services->backendInit = []() -> QCoro::Task<> { co_return; };
    services->autoBackupIfDue = []() -> QCoro::Task<> { co_return; };
    services->startSyncScheduler = [](const OfflineOwnerRecord &) {};
    services->restoreSavedDirective = []() -> QCoro::Task<> { co_return; };
    container.overrideWithValue(startupServicesProvider, services);
}

std::shared_ptr<ModeSwitchService> switcher(AppContainer &container)
{
    ModeSwitchService::Dependencies deps;
    deps.sync = container.read(syncServiceProvider).get();
    deps.backups = std::make_shared<PausingBackups>(container.read(onlineSwitchBackupsProvider));
    deps.files = container.read(localFileStorageProvider);
    deps.ownerStore = std::make_shared<PausingOwnerStore>();
    return std::make_shared<ModeSwitchService>(std::move(deps));
}

OfflineOwnerRecord ownerRecord()
{
    return {kOwner, kDevice, QDateTime(QDate(2025, 1, 5), QTime(8, 0), Qt::UTC)};
}

QByteArray logoBytes()
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(4096, 'L');
}

// Every migrated table's rows of the owner as stored, one digest each, plus the logo's bytes.
QCoro::Task<Json> contentOf(SqliteDatabase &db)
{
    Json content = Json::object();
    for (const MigratedTable &table : specs()) {
        std::vector<Json> rows;
        for (const SqlRow &row :
            db.query(QStringLiteral("select * from %1 where owner_id = ?").arg(table.local), {kOwner}))
            rows.push_back(sqlRowToJson(row));
        content[table.remote.toStdString()] = contentDigestOf(rows, table.keyColumn()).toStdString();
    }
    co_return content;
}

QString uuidOf(const char *kind, int i)
{
    const QByteArray hex
        = QCryptographicHash::hash(QByteArray(kind) + QByteArray::number(i), QCryptographicHash::Md5).toHex();
    return QStringLiteral("%1-%2-4%3-8%4-%5")
        .arg(QLatin1String(hex.mid(0, 8)), QLatin1String(hex.mid(8, 4)), QLatin1String(hex.mid(13, 3)),
            QLatin1String(hex.mid(17, 3)), QLatin1String(hex.mid(20, 12)));
}

// ---------------------------------------------------------------------------------------------
// The children.

QCoro::Task<int> seedChild()
{
    AppContainer container;
    wire(container);
    QCoro::Task<> saving = OfflineOwnerStore().save(ownerRecord());
    co_await std::move(saving);
    QCoro::Task<> token = container.read(syncServiceProvider)->credentials().save(kToken);
    co_await std::move(token);
    QCoro::Task<QString> storing = LocalFileStorage().saveBrandingImage(logoBytes(), QStringLiteral("lab-logo"));
    const QString logo = co_await std::move(storing);

    QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = LocalDatabase::open();
    const std::shared_ptr<SqliteDatabase> db = co_await std::move(opening);
    const QString patient = uuidOf("patient", 0);
    const QString invoice = uuidOf("invoice", 0);
    db->transaction([&](SqlTransaction &txn) {
        const auto insert
            = [&txn](const char *table, const Json &row) { txn.insert(QLatin1String(table), jsonObjectToSqlRow(row)); };
        insert("local_lab_profile",
            {{"owner_id", kOwner}, {"lab_name", "City Lab"}, {"owner_name", "Owner"}, {"email", "lab@example.org"},
                {"logo_path", logo}, {"created_at", "2025-01-01T08:00:00.000Z"}});
        insert("local_patients",
            {{"id", patient}, {"owner_id", kOwner}, {"patient_number", 1}, {"full_name", "Pat"}, {"age", 41},
                {"gender", "Female"}, {"selected_tests", "[\"CBC\"]"}, {"created_at", "2025-01-05T09:00:00Z"}});
        insert("local_invoices",
            {{"id", invoice}, {"owner_id", kOwner}, {"invoice_number", 1}, {"patient_id", patient},
                {"discount_amount", 50.25}, {"created_at", "2025-01-05T09:00:00Z"},
                {"updated_at", "2025-01-05T09:00:00Z"}});
        insert("local_invoice_items",
            {{"id", uuidOf("item", 0)}, {"invoice_id", invoice}, {"owner_id", kOwner}, {"test_name", "CBC"},
                {"amount", 450.5}});
        insert("local_payments",
            {{"id", uuidOf("payment", 0)}, {"invoice_id", invoice}, {"owner_id", kOwner}, {"amount", 200},
                {"payment_method", "Card"}, {"paid_at", "2025-01-05T11:00:00Z"}});
        for (int i = 0; i < kAuditRows; ++i)
            insert("local_audit_logs",
                {{"id", uuidOf("audit", i)}, {"owner_id", kOwner}, {"action", "patient.create"},
                    {"entity_type", "patient"}, {"entity_id", patient}, {"description", "Added a patient"},
                    {"performed_by_email", "lab@example.org"}, {"metadata", "{\"n\":" + std::to_string(i) + "}"},
                    {"created_at", "2025-01-05T09:00:00Z"}});
        return 0;
    });
    ModeDirective directive;
    directive.mode = DirectedMode::online;
    directive.checkedAt = ownerRecord().savedAt;
    QCoro::Task<> publishing = container.read(syncServiceProvider)->publishDirective(directive);
    co_await std::move(publishing);

    QCoro::Task<Json> reading = contentOf(*db);
    Json expected = Json::object();
    expected["rows"] = co_await std::move(reading);
    expected["logo"] = QFileInfo(logo).fileName().toStdString();
    QCoro::Task<> closing = LocalDatabase::close();
    co_await std::move(closing);
    QSaveFile file(QDir(g_root).filePath(QStringLiteral("expected.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(expected.dump())) < 0
        || !file.commit())
        co_return 1;
    co_return 0;
}

QCoro::Task<int> commitChild()
{
    AppContainer container;
    wire(container);
    container.read(offlineOwnerProvider)->set(ownerRecord());
    const std::shared_ptr<ModeSwitchService> service = switcher(container);
    at(QStringLiteral("begin"));
    QCoro::Task<ModeCommitResult> committing = service->commitToOnline(ownerRecord());
    const ModeCommitResult result = co_await std::move(committing);
    at(QStringLiteral("end"));
    say(result.committed ? QStringLiteral("committed") : QStringLiteral("not committed: ") + result.message);
    co_return result.committed ? 0 : 1;
}

struct Problems
{
    QStringList found;
    void check(bool ok, const QString &what)
    {
        if (!ok)
            found << what;
    }
};

QCoro::Task<> checkCopy(AppContainer &container, const Json &expected, Problems &problems)
{
    const std::shared_ptr<LocalBackupService> backups = container.read(localBackupServiceProvider);
    QCoro::Task<std::vector<LocalBackupInfo>> listing = backups->listBackups();
    const std::vector<LocalBackupInfo> all = co_await std::move(listing);
    std::optional<LocalBackupInfo> copy;
    for (const LocalBackupInfo &backup : all) {
        if (backup.kind == LocalBackupKind::preOnlineSwitch)
            copy = backup;
    }
    if (!copy) {
        problems.found << QStringLiteral("online without a safety copy");
        co_return;
    }
    try {
        QCoro::Task<> verifying = backups->verifyBackup(*copy);
        co_await std::move(verifying);
    } catch (...) {
        problems.found << QStringLiteral("the safety copy does not verify: ") + errorMessage(std::current_exception());
        co_return;
    }
    const auto db = SqliteDatabase::openReadOnly(QDir(copy->path).filePath(LocalDatabase::fileName()));
    QCoro::Task<Json> reading = contentOf(*db);
    const Json rows = co_await std::move(reading);
    db->close();
    problems.check(rows == expected["rows"], QStringLiteral("the safety copy lacks rows"));
    QFile logo(QDir(copy->path)
                   .filePath(LocalFileStorage::folderName() + QLatin1Char('/')
                       + QString::fromStdString(expected["logo"].get<std::string>())));
    problems.check(logo.open(QIODevice::ReadOnly) && logo.readAll() == logoBytes(),
        QStringLiteral("the safety copy lacks the logo"));
}

QCoro::Task<> checkOffline(AppContainer &container, const Json &expected, Problems &problems)
{
    problems.check(
        container.read(offlineOwnerProvider)->record() == ownerRecord(), QStringLiteral("another owner record"));
    const std::shared_ptr<SyncService> sync = container.read(syncServiceProvider);
    QCoro::Task<std::optional<QString>> token = sync->credentials().read();
    problems.check(co_await std::move(token) == kToken, QStringLiteral("the sync token is gone"));
    QCoro::Task<> restoring = sync->restoreSavedDirective();
    co_await std::move(restoring);
    problems.check(sync->latestDirective() && sync->latestDirective()->mode == DirectedMode::online,
        QStringLiteral("the online directive is gone, so the switch is not offered again"));
    QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = LocalDatabase::open();
    const std::shared_ptr<SqliteDatabase> db = co_await std::move(opening);
    problems.check(db->integrityCheck() == QStringList {QStringLiteral("ok")}, QStringLiteral("a damaged database"));
    QCoro::Task<Json> reading = contentOf(*db);
    problems.check(co_await std::move(reading) == expected["rows"], QStringLiteral("rows lost or changed"));
    const auto logoPath
        = db->queryValue(QStringLiteral("select logo_path from local_lab_profile where owner_id = ?"), {kOwner});
    QCoro::Task<std::optional<QByteArray>> logo = LocalFileStorage().readBrandingImage(logoPath.text());
    problems.check(co_await std::move(logo) == logoBytes(), QStringLiteral("the logo is lost"));
    if (!problems.found.isEmpty())
        co_return;

    // Still a working offline PC: the switch finishes when tried again.
    const std::shared_ptr<ModeSwitchService> service = switcher(container);
    QCoro::Task<ModeCommitResult> committing = service->commitToOnline(ownerRecord());
    const ModeCommitResult again = co_await std::move(committing);
    problems.check(again.committed && again.liveDatabaseRemoved,
        QStringLiteral("the commit tried again did not go through: ") + again.message);
}

QCoro::Task<int> checkChild()
{
    QFile file(QDir(g_root).filePath(QStringLiteral("expected.json")));
    if (!file.open(QIODevice::ReadOnly))
        co_return 2;
    const Json expected = Json::parse(file.readAll().toStdString());
    AppContainer container;
    wire(container);
    QCoro::Task<> starting = bootstrapWithOfflineSupport(container);
    co_await std::move(starting);
    Problems problems;
    const bool offline = container.read(activeDataModeProvider)->mode() == DataMode::offline;
    if (offline) {
        QCoro::Task<> checking = checkOffline(container, expected, problems);
        co_await std::move(checking);
    } else {
        // Start-up reads a damaged record as none: that would be a PC left between the modes.
        try {
            QCoro::Task<std::optional<OfflineOwnerRecord>> reading = OfflineOwnerStore().read();
            problems.check(!co_await std::move(reading), QStringLiteral("an owner record start-up did not see"));
        } catch (...) {
            problems.found << QStringLiteral("an unreadable owner record");
        }
        QCoro::Task<> checking = checkCopy(container, expected, problems);
        co_await std::move(checking);
    }
    for (const QString &problem : problems.found)
        std::fprintf(stderr, "broken: %s\n", qPrintable(problem));
    say(QStringLiteral("verdict ") + (offline ? QStringLiteral("offline") : QStringLiteral("online")));
    co_return problems.found.isEmpty() ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The parent.

// How long a child may go without a word before the run gives up on it.
constexpr qint64 kSilenceLimitMs = 60000;

struct Child
{
    QProcess process;
    QByteArray pending;
    QStringList lines;

    void start(const QStringList &args)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QCoreApplication::applicationFilePath(), args);
        process.waitForStarted();
    }
    // Complete lines only, until `line` came, the child ended, or a child that says nothing for
    // kSilenceLimitMs is taken for hung.
    bool waitFor(const QString &line)
    {
        QElapsedTimer silence;
        silence.start();
        for (;;) {
            if (lines.contains(line))
                return true;
            if (process.state() != QProcess::Running && process.bytesAvailable() == 0)
                return false;
            if (silence.elapsed() > kSilenceLimitMs) {
                std::fprintf(stderr, "the child said nothing for %lld s; taken for hung\n", kSilenceLimitMs / 1000);
                return false;
            }
            if (process.waitForReadyRead(1000))
                silence.restart();
            pending += process.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                lines << QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 1);
            }
        }
    }
    int finish()
    {
        if (!process.waitForFinished(int(kSilenceLimitMs))) {
            std::fprintf(stderr, "the child did not end; killed\n");
            process.kill();
            process.waitForFinished(-1);
        }
        waitFor(QString());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

struct Tally
{
    int rounds = 0;
    int offline = 0;
    int online = 0;
    int broken = 0;
};

// A commit that ended before its kill came: a whole commit ends with 0; one that crashed or
// failed by itself (an abort would otherwise pass unseen, the kill and the check coming after
// it) is reported with what it wrote.
bool endedBadlyByItself(Child &child)
{
    if (child.process.state() == QProcess::Running)
        return false;
    child.process.waitForFinished(-1);
    if (child.process.exitStatus() == QProcess::NormalExit && child.process.exitCode() == 0)
        return false;
    std::fprintf(stderr, "the commit ended by itself (%s, code %d) before its kill: %s\n%s\n",
        child.process.exitStatus() == QProcess::CrashExit ? "crashed" : "failed", child.process.exitCode(),
        qPrintable(child.lines.join(QLatin1Char(' '))), child.process.readAllStandardError().constData());
    return true;
}

bool seedRound(const QString &root, const QString &support)
{
    QDir(support).removeRecursively();
    QFile::remove(QDir(root).filePath(QStringLiteral("secure_store.json")));
    Child seed;
    seed.start({QStringLiteral("--seed"), root, support});
    const int code = seed.finish();
    if (code != 0)
        std::fprintf(stderr, "the seed failed: %s\n", seed.process.readAllStandardError().constData());
    return code == 0;
}

void checkRound(const QString &root, const QString &support, const QString &what, Tally &tally)
{
    ++tally.rounds;
    Child check;
    check.start({QStringLiteral("--check"), root, support});
    const int code = check.finish();
    if (code == 0 && check.lines.contains(QStringLiteral("verdict offline"))) {
        ++tally.offline;
    } else if (code == 0 && check.lines.contains(QStringLiteral("verdict online"))) {
        ++tally.online;
    } else {
        ++tally.broken;
        std::fprintf(stderr, "%s: %s%s\n", qPrintable(what), qPrintable(check.lines.join(QLatin1Char(' '))),
            check.process.readAllStandardError().constData());
    }
}

int runParent(int randomRounds, quint64 seed, int budgetSeconds)
{
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    AppPaths::sandboxUserFolders(root.path());
    const QString support = root.filePath(QStringLiteral("support"));
    std::printf(
        "switch_commit_crash: %d random rounds, seed %llu\n", randomRounds, static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    // A whole commit first: the steps it passes, and how long it takes.
    if (!seedRound(root.path(), support))
        return 1;
    QElapsedTimer spent;
    spent.start();
    Child whole;
    QElapsedTimer timer;
    whole.start({QStringLiteral("--commit"), root.path(), support, QString()});
    whole.waitFor(QStringLiteral("at begin"));
    timer.start();
    whole.waitFor(QStringLiteral("at end"));
    const qint64 commitMicros = timer.nsecsElapsed() / 1000;
    if (whole.finish() != 0) {
        std::fprintf(stderr, "a whole commit failed: %s\n%s\n", qPrintable(whole.lines.join(QLatin1Char(' '))),
            whole.process.readAllStandardError().constData());
        return 1;
    }
    QStringList steps;
    for (const QString &line : whole.lines) {
        if (line.startsWith(QLatin1String("at ")))
            steps << line.mid(3);
    }
    // The steps that matter most must be among them, or the kills would miss the commit's core.
    for (const char *needed :
        {"copy.made", "backup.publish", "owner.cleared", "secrets.removed", "backup.retire", "live.removed"}) {
        if (!steps.contains(QLatin1String(needed))) {
            std::fprintf(stderr, "the commit never passed %s: %s\n", needed, qPrintable(steps.join(QLatin1Char(' '))));
            return 1;
        }
    }
    Tally tally;
    for (const QString &step : steps) {
        if (!seedRound(root.path(), support))
            return 1;
        Child child;
        child.start({QStringLiteral("--commit"), root.path(), support, step});
        if (!child.waitFor(QStringLiteral("at ") + step)) {
            std::fprintf(stderr, "the commit did not reach %s this time: %s\n", qPrintable(step),
                child.process.readAllStandardError().constData());
            return 1;
        }
        child.process.kill();
        child.process.waitForFinished(-1);
        checkRound(root.path(), support, QStringLiteral("killed at ") + step, tally);
    }

    std::mt19937_64 random(seed);
    for (int round = 0; round < randomRounds; ++round) {
        if (budgetSeconds > 0 && round > 0 && spent.elapsed() >= qint64(budgetSeconds) * 1000) {
            std::printf("switch_commit_crash: the %d s budget is spent after %d of %d random rounds\n", budgetSeconds,
                round, randomRounds);
            break;
        }
        if (!seedRound(root.path(), support))
            return 1;
        Child child;
        child.start({QStringLiteral("--commit"), root.path(), support, QString()});
        child.waitFor(QStringLiteral("at begin"));
        const qint64 delay = qint64(random() % quint64(commitMicros + 1));
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        if (endedBadlyByItself(child)) {
            ++tally.rounds;
            ++tally.broken;
            continue;
        }
        child.process.kill();
        child.process.waitForFinished(-1);
        checkRound(root.path(), support, QStringLiteral("killed %1 us into the commit").arg(delay), tally);
    }
    std::printf("steps: %s\n", qPrintable(steps.join(QLatin1Char(' '))));
    std::printf("switch_crash_rounds: %d, offline: %d, online: %d, broken: %d\n", tally.rounds, tally.offline,
        tally.online, tally.broken);
    return tally.broken == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode.startsWith(QLatin1String("--"))) {
        g_root = args.value(2);
        AppPaths::sandboxUserFolders(g_root);
        AppPaths::setOverrideForTesting(args.value(3));
        g_stopAt = args.value(4);
        const auto body = [mode]() -> QCoro::Task<int> {
            if (mode == QLatin1String("--seed"))
                return seedChild();
            if (mode == QLatin1String("--commit"))
                return commitChild();
            return checkChild();
        };
        int code = 2;
        const auto run = [&body, &code]() -> QCoro::Task<> {
            try {
                QCoro::Task<int> work = body();
                code = co_await std::move(work);
            } catch (...) {
                std::fprintf(stderr, "child: %s\n", qPrintable(describeError(std::current_exception())));
            }
            // Queued: the work may end before the event loop has started.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        };
        QCoro::Task<> work = run();
        app.exec();
        return code;
    }
    const int rounds = args.size() > 1 ? args.value(1).toInt() : 200;
    const bool seeded = args.size() > 2 && args.value(2) != QLatin1String("random");
    const quint64 seed
        = seeded ? args.value(2).toULongLong() : quint64(std::chrono::steady_clock::now().time_since_epoch().count());
    const int budgetSeconds = args.size() > 3 ? args.value(3).toInt() : 0;
    if (rounds < 0 || budgetSeconds < 0) {
        std::fprintf(stderr, "usage: switch_commit_crash [random rounds] [seed|random] [seconds]\n");
        return 2;
    }
    return runParent(rounds, seed, budgetSeconds);
}
