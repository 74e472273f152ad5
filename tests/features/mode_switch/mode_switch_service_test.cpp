// The switch from offline to online mode against the throwaway backend: an offline lab's day goes
// up and comes out identical table by table; a failure at any step leaves a working offline PC
// with nothing lost; the commit and the offline logout keep their order of steps.

#ifdef QUORVEL_WITH_BACKEND

#include "core/sync/sync_run_test_support.h"

#include "core/auth/offline_owner.h"
#include "core/database/local_file_storage.h"
#include "core/database/sql_json.h"
#include "features/mode_switch/data/mode_switch_service.h"
#include "features/mode_switch/data/offline_logout.h"
#include "features/mode_switch/presentation/mode_switch_controller.h"
#include "features/mode_switch/presentation/mode_switch_providers.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/config/supabase_bootstrap.h"
#include "core/di/clock_provider.h"
#include "core/sync/mode_switch_lock.h"
#include "support/recording_audit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace mode_switch_service_test {

using namespace quorvel;
using namespace quorvel::test;
using namespace quorvel::migrated_tables;
using json = nlohmann::json;

namespace {

// Returns a fresh random id without braces, so every seeded row and every new lab gets keys that
// cannot collide with an earlier case's rows on the shared backend.
QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Prepends the eight-byte PNG signature to the given bytes, so the result starts like a PNG
// without holding a real image; its size is 8 plus the payload, so png("vast") is 12 bytes.
QByteArray png(const QByteArray &pixels)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pixels;
}

// A file's size and first bytes (enough to tell it changed), or none when it cannot be read.
std::optional<std::pair<qint64, QByteArray>> bytesOf(const QString &path)
{
    // Reads at most 1 MiB (1 << 20), so the sparse terabyte file of the picture test is compared
    // by its reported size and first bytes and is never loaded whole.
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    return std::pair(in.size(), in.read(1 << 20));
}

// Stands in for the backup side of a commit or logout. Each method first appends its name to
// calls, so tests can assert which steps ran and in what order. The flags choose between a busy
// result, a copy error with a given reason, a removal that reports failure, and a thrown
// runtime_error that plays a crash.
class FakeBackups : public OnlineSwitchBackups
{
public:
    bool busy = false;
    // When set, the copy throws SafetyCopyError carrying this text, and the tests expect that text
    // inside the user's message, e.g. "(the disk is full)".
    std::optional<QString> copyFails;
    // The removal's answer; false makes a commit succeed while leaving the live database file on
    // this PC.
    bool removes = true;
    bool crashOnCopy = false; // the process dies while the copy is written
    bool crashOnRemove = false; // ... or while the live database is removed
    QStringList calls;

    bool isBusy() const override { return busy; }
    // "copy" is recorded before either failure is raised, so a failed or crashed copy still shows
    // in calls; the commit test expects exactly ["copy"] after a refused copy.
    QCoro::Task<SafetyCopy> saveCopyBeforeOnlineSwitch() override
    {
        calls << QStringLiteral("copy");
        if (crashOnCopy)
            throw std::runtime_error("power lost");
        if (copyFails)
            throw SafetyCopyError(*copyFails);
        // A fixed folder name and path, so the commit and logout tests can expect them word for
        // word in messages and results.
        co_return SafetyCopy {QStringLiteral("pre_online_switch_20250105_150700"),
            QStringLiteral("/backups/pre_online_switch_20250105_150700")};
    }
    QCoro::Task<bool> removeLiveDatabaseAfterOnlineSwitch() override
    {
        calls << QStringLiteral("removeLive");
        if (crashOnRemove)
            throw std::runtime_error("power lost");
        co_return removes;
    }
    // Only the logout path reaches this; the commit test expects calls to end at "removeLive".
    QCoro::Task<bool> removeLabLeftoversAfterLogout(SafetyCopy) override
    {
        calls << QStringLiteral("leftovers");
        co_return true;
    }
};

// Passes requests of one action on and lets the server act on them, but loses the first `lose`
// answers, as a connection that drops after the request arrived.
class LostAnswerTransport : public HttpTransport
{
public:
    LostAnswerTransport(std::shared_ptr<HttpTransport> network, QString action, int lose)
        : m_network(std::move(network))
        , m_action(std::move(action))
        , m_lose(lose)
    { }

    // The request is always passed to the real network first, so the server receives it and acts
    // on it whether or not its answer is later dropped.
    HttpCall start(const HttpRequest &request) override
    {
        HttpCall call = m_network->start(request);
        // Requests of other actions, and every request once the budget of lost answers is spent,
        // come back untouched.
        if (m_lose <= 0 || ObservedSyncTransport::actionOf(request) != m_action)
            return call;
        --m_lose;
        // The caller gets a fresh response completion but the real request's abort, so cancelling
        // still reaches the request the server is handling.
        HttpCall lost;
        lost.abort = call.abort;
        fireAndForget(loseAnswer(call.response, lost.response), QStringLiteral("test.loseAnswer"));
        return lost;
    }

private:
    // Waits for the real answer, swallowing an error as well, so the server has finished storing
    // before the caller hears anything; only then fails the caller's completion with
    // connectionClosed. The client therefore sees a dropped connection for a request the server
    // already applied, and its retry must not store the rows twice.
    static QCoro::Task<> loseAnswer(Completion<HttpResponse> answer, Completion<HttpResponse> lost)
    {
        try {
            co_await answer;
        } catch (...) { }
        lost.setError(std::make_exception_ptr(
            TransportError(TransportErrorKind::connectionClosed, QStringLiteral("the answer was lost"))));
    }

    std::shared_ptr<HttpTransport> m_network;
    QString m_action;
    // Answers still to be lost; decremented once for each matching request until it reaches zero.
    int m_lose;
};

// Remembers every wait asked of it, so the retries' back-off shows without real sleeping.
class RetryClock : public FakeClock
{
public:
    // Each delay is recorded in whole seconds before the fake clock schedules it, so the retry
    // test can compare the list with seconds(3), seconds(6) and so on without real sleeping.
    void singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn) override
    {
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay));
        FakeClock::singleShot(delay, context, std::move(fn));
    }
    std::vector<std::chrono::seconds> waits;
};

// Builds on SyncRunTest, which supplies the backend, the sync service, the HTTP double, the owner
// record and the user that these helpers use. Each test gets a fresh switcher wired to the fake
// backups and the recording clock.
class ModeSwitchServiceTest : public SyncRunTest
{
public: // the cases of a table arrange the fixture through lambdas
    void SetUp() override
    {
        // The base fixture must be set up first, because readyToSwitch uses its backend, sync
        // service and owner record.
        SyncRunTest::SetUp();
        readyToSwitch();
    }

    // A new lab whose PC may switch: its owner record stored, the server's directive online.
    void newLab()
    {
        // freshWorld comes from the base fixture. This helper also puts back the busy flag, the
        // progress hook and the recorded waits, so a table case does not inherit the previous
        // case's arrangement.
        freshWorld();
        readyToSwitch();
        backups->busy = false;
        onProgress = {};
        retryClock.waits.clear();
    }
    void readyToSwitch()
    {
        // running is static on ModeSwitchService and shared by every instance; a case that ends
        // mid-upload must not leave it set for the next switcher, and the failure test expects it
        // to be false after each attempt.
        ModeSwitchService::running = false;
        setDirective("online");
        // The owner record is stored before the switcher is built, so a switch finds the PC
        // offline with a known owner; the failure tests compare against this record afterwards.
        runTask(ownerStore->save(record));
        switcher = makeSwitcher();
    }

    std::shared_ptr<ModeSwitchService> makeSwitcher()
    {
        // Wires the switcher to the fixture's own sync service, fake backups, file storage and
        // owner store, and to retryClock rather than the base clock, so back-off waits are
        // recorded and pass on the fake clock.
        ModeSwitchService::Dependencies deps;
        deps.sync = service.get();
        deps.backups = backups;
        deps.files = files;
        deps.ownerStore = ownerStore;
        deps.clock = &retryClock;
        return std::make_shared<ModeSwitchService>(std::move(deps));
    }

    void setDirective(const char *mode)
    {
        // Sets the server-side directive on the user's lab row: $1 is the user's id and $2 the
        // mode. An upload started while the directive reads "offline" fails as notRequested.
        backend().adminQuery("update public.labs set offline_directive = $2 where owner_id = $1", {user.id, mode});
    }

    std::shared_ptr<SqliteDatabase> db() { return openShared(); }

    void insert(const char *table, const Json &row)
    {
        // The JSON object is converted to an SQL row and written to the shared local database, so
        // integer-like values such as 0 or 1 land as SQLite numbers.
        openShared()->insert(QLatin1String(table), jsonObjectToSqlRow(row));
    }

    // An offline lab's day: every table, links between them, a completed report, a part payment,
    // a logo and a signature, and enough activity entries for several upload pages.
    void seedDay(int auditEntries = 1200)
    {
        // The two branding images are saved before the rows, because the returned paths are what
        // the profile and doctor rows store; the upload later sends those files.
        const QString owner = record.ownerId;
        const QString logo = runTask(files->saveBrandingImage(png("logo-pixels"), QStringLiteral("lab-logo")));
        const QString signature
            = runTask(files->saveBrandingImage(png("signature-pixels"), QStringLiteral("doctor-signature")));
        // The email is stored with spaces around it; the commit test expects the plain address
        // back, so the service trims it.
        insert("local_lab_profile",
            {{"owner_id", owner}, {"lab_name", "City Lab"}, {"owner_name", "Owner"}, {"email", " lab@example.org "},
                {"mobile_number", "0300"}, {"logo_path", logo}, {"report_footer_text", "Thanks"},
                {"show_test_price", 0}, {"created_at", "2025-01-01T08:00:00.000Z"}});
        // Doctor, technician and patient ids are kept in fields so later checks can look the
        // remote rows up by id, e.g. the doctor's signature path online.
        doctor = uuid();
        technician = uuid();
        patient = uuid();
        const QString test = uuid(), report = uuid(), invoice = uuid();
        insert("local_doctors",
            {{"id", doctor}, {"owner_id", owner}, {"name", "Dr A"}, {"designation", "MD"},
                {"signature_path", signature}, {"created_at", "2025-01-05T08:00:00.000Z"}});
        insert("local_technicians",
            {{"id", technician}, {"owner_id", owner}, {"name", "Tech"}, {"created_at", "2025-01-05T08:00:00.000Z"}});
        // This created_at carries a +05:00 offset; expectIdenticalOnline compares it as a UTC
        // instant, so the server may store it in another offset and still match.
        insert("local_patients",
            {{"id", patient}, {"owner_id", owner}, {"patient_number", 7}, {"full_name", "Pat"}, {"age", 41},
                {"gender", "Female"}, {"doctor_id", doctor}, {"selected_tests", "[\"CBC\"]"},
                {"date_of_birth", "1984-05-06"}, {"created_at", "2025-01-05T09:00:00.000+05:00"}});
        insert("local_tests",
            {{"id", test}, {"owner_id", owner}, {"name", "CBC"}, {"price", 450.5},
                {"created_at", "2025-01-05T08:00:00Z"}, {"updated_at", "2025-01-05T08:00:00Z"}});
        insert("local_test_parameters",
            {{"id", uuid()}, {"test_id", test}, {"owner_id", owner}, {"parameter_name", "Hb"}, {"unit", "g/dL"},
                {"created_at", "2025-01-05T08:00:00Z"}});
        insert("local_reports",
            {{"id", report}, {"owner_id", owner}, {"patient_id", patient}, {"test_name", "CBC"},
                {"status", "Completed"}, {"technician_id", technician}, {"result_entered_at", "2025-01-05T10:00:00Z"},
                {"created_at", "2025-01-05T09:00:00Z"}, {"updated_at", "2025-01-05T10:00:00Z"},
                {"verification_token", "qr-secret"}});
        insert("local_report_results",
            {{"id", uuid()}, {"report_id", report}, {"owner_id", owner}, {"parameter_name", "Hb"},
                {"result_value", "13.5"}, {"result_flag", "Normal"}, {"created_at", "2025-01-05T10:00:00Z"}});
        insert("local_invoices",
            {{"id", invoice}, {"owner_id", owner}, {"invoice_number", 3}, {"patient_id", patient},
                {"discount_amount", 50.25}, {"created_at", "2025-01-05T09:00:00Z"},
                {"updated_at", "2025-01-05T09:00:00Z"}});
        insert("local_invoice_items",
            {{"id", uuid()}, {"invoice_id", invoice}, {"owner_id", owner}, {"test_name", "CBC"}, {"amount", 450.5}});
        insert("local_payments",
            {{"id", uuid()}, {"invoice_id", invoice}, {"owner_id", owner}, {"amount", 200}, {"payment_method", "Card"},
                {"paid_at", "2025-01-05T11:00:00Z"}});
        insert("local_stock_items",
            {{"id", uuid()}, {"owner_id", owner}, {"item_name", "Tubes"}, {"quantity", 12.5}, {"unit", "box"},
                {"expiry_date", "2026-03-07"}, {"created_at", "2025-01-05T08:00:00Z"},
                {"updated_at", "2025-01-05T08:00:00Z"}});
        insert("local_report_templates",
            {{"id", uuid()}, {"owner_id", owner}, {"name", "Default"}, {"is_default", 1},
                {"accent_color_hex", "#1E88E5"}, {"created_at", "2025-01-05T08:00:00Z"},
                {"updated_at", "2025-01-05T08:00:00Z"}});
        insert("local_expenses",
            {{"id", uuid()}, {"owner_id", owner}, {"amount", 1200}, {"category", "Rent"},
                {"spent_at", "2025-01-05T12:00:00Z"}, {"created_at", "2025-01-05T12:00:00Z"},
                {"updated_at", "2025-01-05T12:00:00Z"}});
        insert("local_full_body_templates",
            {{"id", uuid()}, {"owner_id", owner}, {"name", "Basic"}, {"test_names", "[\"CBC\",\"LFT\"]"},
                {"created_at", "2025-01-05T08:00:00Z"}, {"updated_at", "2025-01-05T08:00:00Z"}});
        // Fifteen tables get one row each above, and the activity log gets auditEntries rows here
        // in one transaction. With the default 1200, the first test expects a total of 15 + 1200
        // and three pages of entries, and the paging test treats the first page as the first 500
        // entries.
        openShared()->transaction([&](SqlTransaction &txn) {
            for (int i = 0; i < auditEntries; ++i)
                txn.insert(QStringLiteral("local_audit_logs"),
                    jsonObjectToSqlRow(Json {{"id", uuid()}, {"owner_id", owner}, {"action", "patient.create"},
                        {"entity_type", "patient"}, {"entity_id", patient}, {"description", "Added a patient"},
                        {"performed_by_email", "lab@example.org"}, {"metadata", "{\"n\":" + std::to_string(i) + "}"},
                        {"created_at", "2025-01-05T09:00:00Z"}}));
            // The value the transaction callback must return; nothing reads it.
            return 0;
        });
    }

    ModeSwitchResult upload()
    {
        // Progress is cleared on every call, so progress.back() belongs to this upload only.
        progress.clear();
        // Each progress report is recorded and then handed to onProgress, which lets a case act at
        // a chosen step. The task is driven with retryClock, a one-second step and a limit of
        // 20000 steps, so back-off waits of up to 90 s elapse on the fake clock.
        return runTaskAdvancing(switcher->uploadAndVerify(record,
                                    [this](ModeSwitchProgress p) {
                                        progress.push_back(p);
                                        if (onProgress)
                                            onProgress(p);
                                    }),
            retryClock, std::chrono::seconds(1), 20000);
    }

    // Every local table's rows as stored, to prove that nothing on the PC changed.
    std::map<std::string, std::string> localContent()
    {
        // Keyed by remote table name, with one digest per table over all of its rows in key order,
        // so two snapshots compare equal only if no row in any mapped table changed.
        std::map<std::string, std::string> content;
        for (const MigratedTable &table : specs()) {
            std::vector<Json> rows;
            for (const SqlRow &row : openShared()->query(QStringLiteral("select * from %1").arg(table.local)))
                rows.push_back(sqlRowToJson(row));
            content[table.remote.toStdString()] = contentDigestOf(rows, table.keyColumn()).toStdString();
        }
        return content;
    }

    // A count may come back from an admin query as a number or as a string; turning both into text
    // lets either form compare with std::to_string.
    static std::string asText(const json &value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

    // Each mapped local row against the backend's row, value by value: times as instants,
    // numbers as numbers.
    void expectIdenticalOnline()
    {
        // The same instant is passed to every table.map call, so values the mapping derives from
        // the current time are consistent across rows.
        const QDateTime now = retryClock.now();
        for (const MigratedTable &table : specs()) {
            std::vector<SqlRow> rows = openShared()->query(
                QStringLiteral("select * from %1 where owner_id = ?").arg(table.local), {record.ownerId});
            // A single-row table maps onto the labs row and is found by owner_id; every other
            // table maps onto its own remote table and is found by id.
            const std::string remoteTable = table.single ? "labs" : table.remote.toStdString();
            const std::string key = table.single ? "owner_id" : "id";
            const nlohmann::json count = backend().adminQuery(
                "select count(*)::int as n from public." + remoteTable + " where owner_id = $1", {user.id});
            // The row counts must agree first, so a row stored twice online, such as a retried
            // page whose answer was lost, fails here even when every value matches.
            EXPECT_EQ(asText(count[0]["n"]), std::to_string(rows.size())) << table.remote.toStdString();
            for (const SqlRow &row : rows) {
                const Json mapped = table.map(sqlRowToJson(row), now);
                const nlohmann::json online = backend().adminQuery(
                    "select to_jsonb(t) as r from public." + remoteTable + " t where " + key + "::text = $1",
                    {mapped["id"].get<std::string>()});
                ASSERT_EQ(online.size(), 1u) << table.remote.toStdString();
                // to_jsonb may arrive as a JSON value or as text holding JSON; both are turned
                // into an object before comparing fields.
                const json r
                    = online[0]["r"].is_string() ? json::parse(online[0]["r"].get<std::string>()) : online[0]["r"];
                for (const auto &[k, v] : mapped.items()) {
                    if (k == "id")
                        continue;
                    const json &o = r[k];
                    const std::string where = table.remote.toStdString() + "." + k;
                    if (v.is_number()) {
                        // Numbers compare as doubles, so 450.5 sent from SQLite matches a numeric
                        // column online whatever its JSON form.
                        EXPECT_DOUBLE_EQ(o.get<double>(), v.get<double>()) << where;
                    } else if (v.is_string()
                        && QDateTime::fromString(QString::fromStdString(v.get<std::string>()), Qt::ISODateWithMs)
                               .isValid()
                        && v.get<std::string>().size() > 10) {
                        // A string that parses as an ISO time and is longer than ten characters
                        // compares as a UTC instant, so "…09:00:00.000+05:00" matches the server's
                        // own form. The length check keeps plain dates such as "1984-05-06" in the
                        // text comparison.
                        EXPECT_EQ(QDateTime::fromString(QString::fromStdString(o.get<std::string>()), Qt::ISODateWithMs)
                                      .toUTC(),
                            QDateTime::fromString(QString::fromStdString(v.get<std::string>()), Qt::ISODateWithMs)
                                .toUTC())
                            << where;
                    } else {
                        // Everything else, including null, must match as serialized JSON.
                        EXPECT_EQ(o.dump(), Json(v).dump()) << where;
                    }
                }
            }
        }
    }

    // Shared by the switcher, through makeSwitcher, and by upload, which advances it.
    RetryClock retryClock;
    std::shared_ptr<FakeBackups> backups = std::make_shared<FakeBackups>();
    std::shared_ptr<LocalFileStorage> files = std::make_shared<LocalFileStorage>();
    std::shared_ptr<OfflineOwnerStore> ownerStore = std::make_shared<OfflineOwnerStore>();
    std::shared_ptr<ModeSwitchService> switcher;
    std::vector<ModeSwitchProgress> progress;
    // Called for each progress report during upload; a case sets it to edit or delete local rows
    // at a chosen step.
    std::function<void(const ModeSwitchProgress &)> onProgress;
    QString doctor, technician, patient;
};

TEST_F(ModeSwitchServiceTest, AnOfflineDayArrivesIdenticalAndTheCommitLeavesOfflineMode)
{
    seedDay();
    queueAudit(3); // waiting in the outbox: sent first
    const ModeSwitchResult result = upload();
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // Fifteen single rows plus the 1200 activity entries. The three entries waiting in the outbox
    // are sent by the sync first and are not part of the count.
    EXPECT_EQ(result.total(), 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1200);
    EXPECT_EQ(
        result.message, QStringLiteral("Quorvel confirmed that all %1 records arrived safely.").arg(result.total()));
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(pendingRows(), 0);
    // Three pages of activity entries, each its own request.
    EXPECT_EQ(http->count(QStringLiteral("migrate_push")), 15 + 3);
    EXPECT_EQ(progress.back().message, QStringLiteral("Verified."));
    expectIdenticalOnline();

    // After verification the lab is marked "verified", and the logo is stored under the user's id
    // rather than at the path on this PC.
    const nlohmann::json lab
        = backend().adminQuery("select logo_path, migration_state from public.labs where owner_id = $1", {user.id})[0];
    EXPECT_EQ(lab["migration_state"], "verified");
    EXPECT_EQ(lab["logo_path"], user.id + "/logo.png");
    EXPECT_EQ(backend().adminQuery("select signature_path from public.doctors where id::text = $1",
                  {doctor.toStdString()})[0]["signature_path"],
        user.id + "/signature-" + doctor.toStdString() + ".png");

    // The commit makes the copy, ends offline mode and removes the live database. Afterwards the
    // owner record, the stored token and the latest directive are all gone, and the backups saw
    // only "copy" then "removeLive".
    const ModeCommitResult commit = runTask(switcher->commitToOnline(record));
    EXPECT_TRUE(commit.committed) << commit.message.toStdString();
    EXPECT_TRUE(commit.liveDatabaseRemoved);
    EXPECT_EQ(commit.email, QStringLiteral("lab@example.org"));
    EXPECT_EQ(commit.backupPath, QStringLiteral("/backups/pre_online_switch_20250105_150700"));
    EXPECT_EQ(commit.message,
        QStringLiteral("This PC is now in Online Mode. A copy of the data that was on this PC is kept in the folder "
                       "\"pre_online_switch_20250105_150700\" inside Quorvel's backups."));
    EXPECT_EQ(runTask(ownerStore->read()), std::nullopt);
    EXPECT_TRUE(storedToken().isEmpty());
    EXPECT_EQ(service->latestDirective(), std::nullopt);
    EXPECT_EQ(backups->calls, (QStringList {QStringLiteral("copy"), QStringLiteral("removeLive")}));
}

// A failure at any step: the PC keeps every row and its owner record, the lab is not marked
// verified, and a second attempt goes through.
TEST_F(ModeSwitchServiceTest, AFailureAtAnyStepLeavesAWorkingOfflinePc)
{
    // Each case names its arrangement and the failure kind it must end in; arrange runs after a
    // fresh lab is seeded and before the upload.
    struct Case
    {
        const char *name;
        std::function<void(ModeSwitchServiceTest &)> arrange;
        ModeSwitchFailure kind;
    };
    const std::vector<Case> cases {
        {"network down",
            [](ModeSwitchServiceTest &t) {
                t.runOnce(true); // enrolled earlier, so the session needs no network
                t.http->fail = [](const QString &) { return std::optional(TransportErrorKind::connectionRefused); };
            },
            ModeSwitchFailure::offline},
        {"500 from migrate_push at page 3",
            [](ModeSwitchServiceTest &t) {
                // The counter lives in a shared_ptr because the lambda is copied into
                // std::function. On the third migrate_push the backend is told to answer the next
                // four calls with 500, which uses up all four tries, so that page fails as
                // offline.
                auto pushes = std::make_shared<int>(0);
                t.http->fail = [pushes](const QString &action) -> std::optional<TransportErrorKind> {
                    if (action == QStringLiteral("migrate_push") && ++*pushes == 3)
                        backend().addFunctionFault("offline-sync", "migrate_push", 500, R"({"success":false})", 4);
                    return std::nullopt;
                };
            },
            ModeSwitchFailure::offline},
        {"network lost at the verdict",
            [](ModeSwitchServiceTest &t) {
                // Every call to migrate_finish is refused, so all rows go up but the verdict never
                // arrives and the lab is not marked verified.
                t.http->fail = [](const QString &action) -> std::optional<TransportErrorKind> {
                    if (action == QStringLiteral("migrate_finish"))
                        return TransportErrorKind::connectionRefused;
                    return std::nullopt;
                };
            },
            ModeSwitchFailure::offline},
        {"directive turned back to offline", [](ModeSwitchServiceTest &t) { t.setDirective("offline"); },
            ModeSwitchFailure::notRequested},
        {"a backup is running", [](ModeSwitchServiceTest &t) { t.backups->busy = true; }, ModeSwitchFailure::busy},
        {"an edit while the upload runs",
            [](ModeSwitchServiceTest &t) {
                // When the logo step is reported, after the rows have gone up, every payment's
                // amount is raised by one; the re-read on this PC then differs from what the
                // server verified, and the upload fails as changedDuringUpload.
                t.onProgress = [&t](const ModeSwitchProgress &p) {
                    if (p.message == QStringLiteral("Uploading the logo and signatures…"))
                        t.db()->execute(QStringLiteral("update local_payments set amount = amount + 1"));
                };
            },
            ModeSwitchFailure::changedDuringUpload},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        newLab();
        // The network cases get 1200 activity entries so a third migrate_push page exists; the
        // others need only ten.
        seedDay(c.kind == ModeSwitchFailure::offline ? 1200 : 10);
        c.arrange(*this);
        // Taken after arrange, so the snapshot already includes any change the arrangement made
        // itself.
        const auto before = localContent();
        const ModeSwitchResult failed = upload();
        EXPECT_FALSE(failed.ok);
        // Compared by name, so a missing failure shows as an empty string next to the expected one
        // instead of a bare mismatch.
        EXPECT_EQ(failed.failure ? modeSwitchFailureName(*failed.failure) : QString(), modeSwitchFailureName(c.kind))
            << failed.message.toStdString();
        // A failed upload reports no per-table results.
        EXPECT_TRUE(failed.tables.empty());
        EXPECT_FALSE(ModeSwitchService::running);
        onProgress = {};
        if (c.kind != ModeSwitchFailure::changedDuringUpload) { // that case edits a row itself
            EXPECT_EQ(localContent(), before);
        }
        EXPECT_EQ(runTask(ownerStore->read()), record);
        // An upload never calls the backups; only a commit or a logout does.
        EXPECT_TRUE(backups->calls.isEmpty());
        // The server verified that upload; only the re-read on this PC refused it.
        if (c.kind != ModeSwitchFailure::changedDuringUpload) {
            EXPECT_TRUE(backend()
                            .adminQuery("select migration_state from public.labs where owner_id = $1",
                                {user.id})[0]["migration_state"]
                            .is_null());
        }

        // The PC can go fully online afterwards.
        http->fail = {};
        // With faults cleared, the directive online again and the backups free, the same lab
        // uploads successfully, so a failed attempt leaves nothing behind that blocks a retry.
        backend().clearFunctionResponses();
        backups->busy = false;
        setDirective("online");
        const ModeSwitchResult again = upload();
        EXPECT_TRUE(again.ok) << again.message.toStdString();
    }
}

// A page goes out before the next is read: activity entries removed once the first page was sent
// never travel, and the upload verifies with the entries that remain.
TEST_F(ModeSwitchServiceTest, EachPageIsSentBeforeTheNextIsRead)
{
    seedDay(1200);
    QString firstPageEnd;
    // The hook acts once, at the first activity-log report: it finds the 500th entry in id order
    // (offset 499) and deletes every entry after it. With 1200 entries seeded, exactly 500 must
    // arrive online; any entries read ahead before the deletion would push the count past 500.
    onProgress = [this, &firstPageEnd](const ModeSwitchProgress &p) {
        if (p.message != QStringLiteral("Uploading activity log…") || !firstPageEnd.isEmpty())
            return;
        firstPageEnd = db()->queryValue(QStringLiteral("select id from local_audit_logs where owner_id = ? order by id "
                                                       "limit 1 offset 499"),
                               {record.ownerId})
                           .text()
                           .value_or(QString());
        db()->execute(QStringLiteral("delete from local_audit_logs where id > ?"), {firstPageEnd});
    };
    const ModeSwitchResult result = upload();
    ASSERT_FALSE(firstPageEnd.isEmpty());
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    const nlohmann::json online
        = backend().adminQuery("select count(*)::int as n from public.audit_logs where owner_id = $1", {user.id});
    // 500 online and a verified upload means the count the server checked matched what remained on
    // this PC.
    EXPECT_EQ(asText(online[0]["n"]), "500");
}

TEST_F(ModeSwitchServiceTest, ARowTheServerCannotStoreIsNamedAndNothingChanges)
{
    seedDay(5);
    // A patient whose doctor is not on this PC: well-formed, but the server cannot link it.
    insert("local_patients",
        {{"id", uuid()}, {"owner_id", record.ownerId}, {"patient_number", 8}, {"full_name", "Q"}, {"age", 3},
            {"gender", "Male"}, {"created_at", "2025-01-05T09:00:00Z"}});
    // Foreign keys are switched off on the shared connection, so the update below can point the
    // patient at a doctor that does not exist on this PC.
    openShared()->execute(QStringLiteral("pragma foreign_keys = off"));
    openShared()->execute(QStringLiteral("update local_patients set doctor_id = ? where patient_number = 8"), {uuid()});
    const ModeSwitchResult failed = upload();
    // The server's refusal is reported as rejected, and the message names the table in plain
    // words.
    EXPECT_EQ(failed.failure, ModeSwitchFailure::rejected);
    EXPECT_EQ(failed.message,
        QStringLiteral("Quorvel's server could not store some of your patients. Nothing was changed on this PC — it is "
                       "still in Offline Mode with all of its data. Please contact Quorvel support."));
}

TEST_F(ModeSwitchServiceTest, DamagedIdsStopBeforeAnythingIsSent)
{
    seedDay(5);
    // An id with a leading space that is not a UUID; the check runs on this PC before any request.
    insert("local_expenses",
        {{"id", " NOT-A-UUID"}, {"owner_id", record.ownerId}, {"amount", 1}, {"category", "x"},
            {"spent_at", "2025-01-05T12:00:00Z"}, {"created_at", "2025-01-05T12:00:00Z"},
            {"updated_at", "2025-01-05T12:00:00Z"}});
    const ModeSwitchResult failed = upload();
    EXPECT_EQ(failed.failure, ModeSwitchFailure::badData);
    EXPECT_TRUE(failed.message.startsWith(
        QStringLiteral("Some of your expenses on this PC cannot be moved as they are (1 record(s)")));
    // No migrate_begin reached the network, so nothing was started online.
    EXPECT_EQ(http->count(QStringLiteral("migrate_begin")), 0);
}

// The waits between attempts of one request, on the fake clock: 3, 6 and 9 s after failures that
// may pass, the server's retry-after (at most 90 s) when it asks to wait, none after a refusal,
// and the fourth failure ends the call.
TEST_F(ModeSwitchServiceTest, ARequestIsTriedFourTimesWithWaitsThatGrow)
{
    using std::chrono::seconds;
    // Refuses migrate_begin for the first `times` attempts. The shared counter makes dropBegin(3)
    // refuse three calls and let the fourth through, and dropBegin(4) refuse all four.
    const auto dropBegin = [](int times) {
        return [times](ModeSwitchServiceTest &t) {
            auto left = std::make_shared<int>(times);
            t.http->fail = [left](const QString &action) -> std::optional<TransportErrorKind> {
                if (action == QStringLiteral("migrate_begin") && (*left)-- > 0)
                    return TransportErrorKind::connectionRefused;
                return std::nullopt;
            };
        };
    };
    // The server stores what came but the answer is lost: sent again, nothing may be stored twice
    // (the server's count would then not match and the upload would not be verified).
    const auto loseAnswers = [](const char *action) {
        return [action](ModeSwitchServiceTest &t) {
            // The HTTP double's network is wrapped, so one answer to the named action is lost
            // after the server has applied the request.
            t.http->network = std::make_shared<LostAnswerTransport>(t.http->network, QLatin1String(action), 1);
        };
    };
    const auto answerBegin = [](int status, const char *body, int times) {
        return [=](ModeSwitchServiceTest &) {
            // The backend itself answers migrate_begin with this status and body for the next
            // `times` calls.
            backend().addFunctionFault("offline-sync", "migrate_begin", status, body, times);
        };
    };
    const QString unreachable = QStringLiteral("Quorvel could not be reached. Please check this PC's internet "
                                               "connection and try again. Nothing was changed — it is still in "
                                               "Offline Mode.");
    const QString serverTrouble = QStringLiteral("Quorvel's server had a problem. Nothing was changed on this PC — "
                                                 "please try again in a few minutes.");
    // waits is the exact list of delays the clock must record; an empty failure means the upload
    // must succeed.
    struct Case
    {
        const char *name;
        std::function<void(ModeSwitchServiceTest &)> arrange;
        std::vector<seconds> waits;
        std::optional<ModeSwitchFailure> failure;
        QString message; // of a failure
    };
    const std::vector<Case> cases {
        {"offline three times, then through", dropBegin(3), {seconds(3), seconds(6), seconds(9)}, {}, {}},
        {"offline four times", dropBegin(4), {seconds(3), seconds(6), seconds(9)}, ModeSwitchFailure::offline,
            unreachable},
        {"a server error twice", answerBegin(500, R"({"success":false})", 2), {seconds(3), seconds(6)}, {}, {}},
        {"a server error without end", answerBegin(503, R"({"success":false})", 4),
            {seconds(3), seconds(6), seconds(9)}, ModeSwitchFailure::offline, serverTrouble},
        {"asked to wait 45 s", answerBegin(429, R"({"success":false,"retryAfter":45})", 1), {seconds(45)}, {}, {}},
        {"asked to wait 300 s", answerBegin(429, R"({"success":false,"retryAfter":300})", 1), {seconds(90)}, {}, {}},
        {"asked to wait without a time", answerBegin(429, R"({"success":false})", 1), {seconds(20)}, {}, {}},
        {"the answer to a page of rows lost", loseAnswers("migrate_push"), {seconds(3)}, {}, {}},
        {"the answer to a picture lost", loseAnswers("migrate_file"), {seconds(3)}, {}, {}},
        {"a refusal is not tried again", answerBegin(400, R"({"success":false})", 1), {},
            ModeSwitchFailure::serverMismatch,
            QStringLiteral("Quorvel's server did not accept the data in the form this version of the app sends it. "
                           "Nothing was changed on this PC. Please update Quorvel and try again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        newLab();
        seedDay(2);
        c.arrange(*this);
        const ModeSwitchResult result = upload();
        EXPECT_EQ(retryClock.waits, c.waits);
        EXPECT_EQ(result.failure, c.failure) << result.message.toStdString();
        EXPECT_EQ(result.ok, !c.failure);
        if (c.failure) {
            EXPECT_EQ(result.message, c.message);
        }
        // Faults set by a case are cleared before the next one, since the backend is shared across
        // cases.
        http->fail = {};
        backend().clearFunctionResponses();
    }
}

// Pictures that cannot go up as they are: each ends in its own warning while everything else goes
// up, and the file on this PC stays as it was.
TEST_F(ModeSwitchServiceTest, PicturesThatCannotGoUpEndInAWarningAndStayOnThisPc)
{
    enum class Outcome { sent, missing, notPng };
    // Writes the file a case names and answers the path the row holds.
    using Place = std::function<QString(const QString &branding, const QString &outside)>;
    // Writes the given bytes under the name inside the branding folder and answers that path for
    // the row.
    const auto file = [](const char *name, QByteArray bytes) -> Place {
        return [=](const QString &branding, const QString &) {
            const QString path = QDir(branding).filePath(QLatin1String(name));
            QFile out(path);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
            return path;
        };
    };
    // The payload is kMaxImageBytes minus the eight signature bytes, so the file is exactly
    // kMaxImageBytes long; adding one byte makes the next case one over the limit.
    const QByteArray exactlyLimit = png(QByteArray(ModeSwitchService::kMaxImageBytes - 8, 'x'));
    struct Case
    {
        const char *name;
        Place place;
        Outcome outcome;
    };
    const std::vector<Case> cases {
        {"a missing file",
            [](const QString &branding, const QString &) {
                return QDir(branding).filePath(QStringLiteral("gone.png"));
            },
            Outcome::missing},
        {"an empty file", file("empty.png", {}), Outcome::missing},
        {"a PNG of exactly 1 MB", file("limit.png", exactlyLimit), Outcome::sent},
        {"a PNG one byte over 1 MB", file("over.png", exactlyLimit + 'x'), Outcome::notPng},
        {"a huge file", file("huge.png", png(QByteArray(40 * 1024 * 1024, 'h'))), Outcome::notPng},
        // Sparse, so it takes no room on the disk; read whole, it would not fit in memory.
        {"a file larger than memory",
            [](const QString &branding, const QString &) {
                const QString path = QDir(branding).filePath(QStringLiteral("vast.png"));
                QFile out(path);
                EXPECT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(png("vast"));
                // Resized to 2^40 bytes; the upload must reject it from its size without reading
                // it into memory.
                EXPECT_TRUE(out.resize(qint64(1) << 40));
                return path;
            },
            Outcome::notPng},
        {"a JPEG", file("photo.png", QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)), Outcome::notPng},
        {"text named like a picture", file("notes.png", QByteArray("not a picture at all")), Outcome::notPng},
        {"a path that climbs out of the lab's folder",
            [](const QString &branding, const QString &outside) {
                // Points to the real file beside the branding folder by climbing out with "..",
                // which the upload treats as missing rather than following.
                return branding + QStringLiteral("/../") + QFileInfo(outside).fileName();
            },
            Outcome::missing},
        {"a link inside the lab's folder to a file outside",
            [](const QString &branding, const QString &outside) {
                const QString link = QDir(branding).filePath(QStringLiteral("linked.png"));
                QFile::remove(link); // left by the case before
                EXPECT_TRUE(QFile::link(outside, link));
                return link;
            },
            Outcome::missing},
    };
    // The picture a case puts in place, and the other one, which goes up all the same.
    struct Picture
    {
        const char *label;
        const char *localUpdate;
        const char *remoteQuery; // the stored path online, by owner or by doctor
        std::function<std::string(ModeSwitchServiceTest &)> remoteKey;
        std::function<std::string(ModeSwitchServiceTest &)> sentPath;
    };
    const Picture logo {"lab logo", "update local_lab_profile set logo_path = ?",
        "select logo_path as p from public.labs where owner_id::text = $1",
        [](ModeSwitchServiceTest &t) { return t.user.id; },
        [](ModeSwitchServiceTest &t) { return t.user.id + "/logo.png"; }};
    const Picture signature {"doctor signature", "update local_doctors set signature_path = ?",
        "select signature_path as p from public.doctors where id::text = $1",
        [](ModeSwitchServiceTest &t) { return t.doctor.toStdString(); },
        [](ModeSwitchServiceTest &t) { return t.user.id + "/signature-" + t.doctor.toStdString() + ".png"; }};
    // Each case runs twice: once with the logo as the placed picture, once with the signature.
    const std::pair<const Picture *, const Picture *> pictures[] = {{&logo, &signature}, {&signature, &logo}};
    for (const auto &[picture, other] : pictures) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(picture->label) + ": " + c.name);
            newLab();
            seedDay(2);
            const QString branding = LocalFileStorage::brandingDirectory();
            // A good PNG beside the lab's folder: reachable only by a path that leaves it.
            const QString outside = QDir(branding).filePath(QStringLiteral("../outside.png"));
            {
                QFile out(outside);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                out.write(png("outside-pixels"));
            }
            // The canonical path is passed, so the link case links to the resolved file and the
            // climbing case uses its file name.
            const QString path = c.place(branding, QFileInfo(outside).canonicalFilePath());
            db()->execute(QLatin1String(picture->localUpdate), {path});
            const auto before = bytesOf(path);
            const auto content = localContent();

            const ModeSwitchResult result = upload();
            ASSERT_TRUE(result.ok) << result.message.toStdString();
            const QString label = QLatin1String(picture->label);
            // A missing, empty, climbing or linked file gives the "missing" sentence; any other
            // rejected file gives the PNG-size sentence, with the picture's label filled in.
            const QStringList warnings {c.outcome == Outcome::missing
                    ? QStringLiteral("The %1 image file was missing on this PC and was not uploaded. You can add it "
                                     "again in Online Mode.")
                          .arg(label)
                    : QStringLiteral("The %1 image could not be uploaded (it must be a PNG up to 1 MB). You can add "
                                     "it again in Online Mode.")
                          .arg(label)};
            EXPECT_EQ(result.warnings, c.outcome == Outcome::sent ? QStringList {} : warnings);
            const auto stored
                = [&](const Picture &p) { return backend().adminQuery(p.remoteQuery, {p.remoteKey(*this)})[0]["p"]; };
            if (c.outcome == Outcome::sent) {
                EXPECT_EQ(stored(*picture), picture->sentPath(*this));
            } else {
                // A picture that did not go up leaves its path column null online rather than
                // holding the path on this PC.
                EXPECT_TRUE(stored(*picture).is_null()) << stored(*picture).dump();
            }
            EXPECT_EQ(stored(*other), other->sentPath(*this));
            // Nothing on this PC changed: the rows, the file named and the file outside.
            EXPECT_EQ(localContent(), content);
            // The upload only reads the named file, so its size and first bytes are as before.
            EXPECT_EQ(bytesOf(path), before);
            EXPECT_EQ(bytesOf(outside), std::pair(qint64(png("outside-pixels").size()), png("outside-pixels")));
            // Removed at the end of each case, so the next case writes it afresh.
            QFile::remove(outside);
        }
    }
}

TEST_F(ModeSwitchServiceTest, CommitStopsAtTheSafetyCopyAndLeavesTheOldFileToOneWarning)
{
    seedDay(1);
    backups->copyFails = QStringLiteral("the disk is full");
    // The copy fails, so the commit stops before touching anything: the owner record stays, and
    // "copy" was the only backup call.
    ModeCommitResult stopped = runTask(switcher->commitToOnline(record));
    EXPECT_FALSE(stopped.committed);
    EXPECT_TRUE(stopped.message.contains(QStringLiteral("(the disk is full)"))) << stopped.message.toStdString();
    EXPECT_EQ(runTask(ownerStore->read()), record);
    EXPECT_EQ(backups->calls, QStringList {QStringLiteral("copy")});

    backups->copyFails.reset();
    backups->removes = false;
    // With the copy made but the live database not removed, the commit still succeeds and reports
    // liveDatabaseRemoved as false.
    const ModeCommitResult kept = runTask(switcher->commitToOnline(record));
    EXPECT_TRUE(kept.committed);
    EXPECT_FALSE(kept.liveDatabaseRemoved);
    // One sentence about the copy; the file left behind is the controller's warning alone, and
    // its path is for the log, not the user.
    EXPECT_EQ(kept.message,
        QStringLiteral("This PC is now in Online Mode. A copy of the data that was on this PC is kept in the folder "
                       "\"pre_online_switch_20250105_150700\" inside Quorvel's backups."));
    // The path of the file left behind goes to the log only.
    EXPECT_TRUE(logContent().contains(LocalDatabase::filePath()));
}

// A commit cut off at either side of the owner record's removal: before it the PC starts again in
// offline mode with all of its data; after it the PC starts online, where the verified upload is.
TEST_F(ModeSwitchServiceTest, ACommitCutOffLeavesEitherAnOfflinePcOrAnOnlineOne)
{
    seedDay(5);
    ASSERT_TRUE(upload().ok);
    const auto before = localContent();

    // A throw during the copy is caught: nothing is committed, and the owner record and every row
    // stay as they were.
    backups->crashOnCopy = true;
    const ModeCommitResult early = runTask(switcher->commitToOnline(record));
    EXPECT_FALSE(early.committed);
    EXPECT_EQ(runTask(ownerStore->read()), record);
    EXPECT_EQ(localContent(), before);
    EXPECT_TRUE(early.message.contains(QStringLiteral("you are still in Offline Mode"))) << early.message.toStdString();

    backups->crashOnCopy = false;
    backups->crashOnRemove = true;
    // When the removal throws, the owner record is already gone, so it is cleared after the copy
    // and before the live database is removed; the next start therefore goes online, where the lab
    // is verified.
    const ModeCommitResult late = runTask(switcher->commitToOnline(record));
    EXPECT_FALSE(late.committed);
    EXPECT_EQ(runTask(ownerStore->read()), std::nullopt); // the next start is online
    EXPECT_EQ(backend().adminQuery(
                  "select migration_state from public.labs where owner_id = $1", {user.id})[0]["migration_state"],
        "verified");
    // The sentence says what the PC will do instead of sending the user back to a banner that is gone.
    EXPECT_FALSE(late.message.contains(QStringLiteral("Switch to Online"))) << late.message.toStdString();
    EXPECT_TRUE(late.message.contains(QStringLiteral("it will start in Online Mode")));
}

TEST_F(ModeSwitchServiceTest, OfflineLogoutSendsWhatWaitsFirstAndHasAPointOfNoReturn)
{
    // Uses the base fixture's clock, not retryClock, since this path's waits are not checked.
    LocalOfflineLogoutService::Dependencies deps;
    deps.sync = service.get();
    deps.backups = backups;
    deps.ownerStore = ownerStore;
    deps.clock = &clock;
    LocalOfflineLogoutService logout(deps);
    queueAudit(4);
    // Four queued activity entries are counted as waiting before logout.
    EXPECT_EQ(runTask(logout.waitingItems()), 4);

    backups->copyFails = QStringLiteral("no space");
    // The refused logout still ran the last sync before trying the copy, which is why nothing
    // waits afterwards although the owner record is kept.
    const OfflineLogoutResult refused = runTask(logout.logout(record));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message,
        QStringLiteral(
            "A safety copy of your data could not be made on this PC (no space), so you were not logged out. "
            "Nothing was changed."));
    EXPECT_EQ(runTask(ownerStore->read()), record);
    // The last sync ran before the copy was tried: nothing waits any more.
    EXPECT_EQ(pendingRows(), 0);

    backups->copyFails.reset();
    const OfflineLogoutResult done = runTask(logout.logout(record));
    EXPECT_TRUE(done.ok);
    EXPECT_TRUE(done.liveDatabaseRemoved);
    EXPECT_EQ(done.backupFolder, QStringLiteral("pre_online_switch_20250105_150700"));
    EXPECT_EQ(runTask(ownerStore->read()), std::nullopt);
    // mid(1) drops the "copy" left by the refused attempt; a successful logout then copies,
    // removes the live database and clears the lab's leftovers, in that order.
    EXPECT_EQ(backups->calls.mid(1),
        (QStringList {QStringLiteral("copy"), QStringLiteral("removeLive"), QStringLiteral("leftovers")}));
}

// The controller around a real upload and commit: the lock from start to completeSwitch, the
// audit entries in order, and a failure that frees the lock at once.
class ModeSwitchControllerTest : public ModeSwitchServiceTest
{
public:
    // The controller is built from the container with the fixture's sync service, switcher and
    // clock. The bootstrap provider throws, so any attempt to reach a backend client fails the
    // test instead of connecting.
    void SetUp() override
    {
        ModeSwitchServiceTest::SetUp();
        // The lock is static; it is cleared before the controller starts so an earlier test cannot
        // block it.
        ModeSwitchLock::held = false;
        container.overrideWithValue(syncServiceProvider, service);
        container.overrideWithValue(modeSwitchServiceProvider, switcher);
        // A no-op deleter, because the fixture owns the clock and the container must not delete
        // it.
        container.overrideWithValue(clockProvider, std::shared_ptr<Clock>(&clock, [](Clock *) {}));
        container.overrideWith(supabaseBootstrapProvider, [](AppContainer &) -> std::shared_ptr<SupabaseBootstrap> {
            throw std::runtime_error("no backend client in this test");
        });
        recordAuditInto(container, audit);
        // The controller starts from an offline PC with a known owner, the state the switch
        // requires.
        container.read(activeDataModeProvider)->setMode(DataMode::offline);
        container.read(offlineOwnerProvider)->set(record);
        controller = container.read(modeSwitchControllerProvider);
        // Records the phase and whether the lock is held at every change, so the test can prove
        // the lock was never released mid-switch.
        QObject::connect(controller.get(), &ModeSwitchController::changed, controller.get(), [this] {
            seen.push_back({controller->state().phase, ModeSwitchLock::held});
        });
    }
    void TearDown() override
    {
        // The lock is cleared and the controller dropped before the base teardown, so no later
        // test starts with it held.
        ModeSwitchLock::held = false;
        controller.reset();
        ModeSwitchServiceTest::TearDown();
    }

    QStringList auditTrail() const
    {
        QStringList trail;
        // Each action, with ":" and the metadata's reason added when there is one, e.g.
        // "mode.switch_failed:notRequested".
        for (const AuditAction &a : audit->actions)
            trail << a.action
                    + (a.metadata && a.metadata->contains("reason")
                            ? QStringLiteral(":") + QString::fromStdString((*a.metadata)["reason"].get<std::string>())
                            : QString());
        return trail;
    }

    AppContainer container;
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    std::shared_ptr<ModeSwitchController> controller;
    std::vector<std::pair<ModeSwitchPhase, bool>> seen;
};

TEST_F(ModeSwitchControllerTest, HoldsTheLockFromStartToCompleteSwitchAndAuditsInOrder)
{
    seedDay(5);
    // start runs the upload and the commit; the longer timeout allows for the real backend.
    runTask(controller->start(), std::chrono::seconds(120));
    ASSERT_EQ(controller->state().phase, ModeSwitchPhase::done) << controller->state().message.toStdString();
    // The lock stays held after the commit, until completeSwitch.
    EXPECT_TRUE(ModeSwitchLock::held);
    for (const auto &[phase, held] : seen)
        EXPECT_TRUE(held) << int(phase);
    EXPECT_EQ(
        auditTrail(), (QStringList {QStringLiteral("mode.switch_started"), QStringLiteral("mode.switch_completed")}));
    EXPECT_EQ(controller->state().email, QStringLiteral("lab@example.org"));
    // A second start while done does nothing.
    runTask(controller->start());
    EXPECT_EQ(controller->state().phase, ModeSwitchPhase::done);

    std::optional<QString> signedInWith;
    // completeSwitch hands the email to the sign-in callback, releases the lock, resets the state,
    // sets the mode to online and clears the offline owner.
    runTask(controller->completeSwitch([&](std::optional<QString> email) { signedInWith = email; }));
    EXPECT_EQ(signedInWith, QStringLiteral("lab@example.org"));
    EXPECT_FALSE(ModeSwitchLock::held);
    EXPECT_EQ(controller->state(), ModeSwitchState {});
    EXPECT_EQ(container.read(activeDataModeProvider)->mode(), DataMode::online);
    EXPECT_EQ(container.read(offlineOwnerProvider)->record(), std::nullopt);
}

TEST_F(ModeSwitchControllerTest, AFailedUploadFreesTheLockAndAuditsItsReason)
{
    seedDay(1);
    // With the directive offline the upload fails as notRequested, so the lock is freed at once
    // and the PC stays offline.
    setDirective("offline");
    runTask(controller->start(), std::chrono::seconds(120));
    EXPECT_EQ(controller->state().phase, ModeSwitchPhase::failed);
    EXPECT_FALSE(ModeSwitchLock::held);
    EXPECT_EQ(auditTrail(),
        (QStringList {QStringLiteral("mode.switch_started"), QStringLiteral("mode.switch_failed:notRequested")}));
    EXPECT_EQ(container.read(activeDataModeProvider)->mode(), DataMode::offline);

    // A failed commit: the data went up, the safety copy could not be made.
    setDirective("online");
    backups->copyFails = QStringLiteral("the disk is full");
    // The upload succeeds but the copy fails, so the commit fails; the lock is freed and the owner
    // record kept.
    runTask(controller->start(), std::chrono::seconds(120));
    EXPECT_EQ(controller->state().phase, ModeSwitchPhase::failed);
    EXPECT_FALSE(ModeSwitchLock::held);
    EXPECT_TRUE(auditTrail().endsWith(QStringLiteral("mode.switch_failed:commit")));
    EXPECT_EQ(runTask(ownerStore->read()), record);

    controller->reset();
    EXPECT_EQ(controller->state().phase, ModeSwitchPhase::idle);
    // Another change of mode holds the lock: the switch does not start.
    ModeSwitchLock::held = true;
    runTask(controller->start());
    EXPECT_EQ(controller->state().phase, ModeSwitchPhase::idle);
}

} // namespace

} // namespace mode_switch_service_test
#endif
