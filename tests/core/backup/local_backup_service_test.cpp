#include "backup_test_support.h"

#include "core/database/sqlite_database.h"
#include "core/sync/sync_outbox.h"
#include "core/verification/report_verification.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

const QString kNoData = QStringLiteral("There is no data on this device to back up yet.");
const QString kCreateFailed = QStringLiteral("Unable to create a backup right now. Please try again.");
const QString kRestoreFailed
    = QStringLiteral("Unable to restore this backup right now. Your current data was not changed.");
const QString kSecondaryDirKey = QStringLiteral("quorvel_backup_secondary_dir");
const QString kDifferentLab = QStringLiteral(
    "This backup belongs to a different lab account than the one on this device, so it was not restored.");

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

LocalBackupInfo named(const QString &folderName)
{
    LocalBackupInfo info;
    info.folderName = folderName;
    return info;
}

// Rewrites the manifest's checksum to match the database file as it now is.
void resealManifest(const QString &folder)
{
    const QString manifestPath = QDir(folder).filePath(QStringLiteral("manifest.json"));
    QFile manifestFile(manifestPath);
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(manifestFile.readAll().toStdString());
    manifestFile.close();
    QFile db(QDir(folder).filePath(QStringLiteral("quorvel_offline.db")));
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    json["dbSha256"] = sha256(db.readAll()).toStdString();
    ASSERT_TRUE(manifestFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    manifestFile.write(QByteArray::fromStdString(json.dump()));
}

// One item as its writer left it in an outbox, numbered after the ones already there.
struct Waiting
{
    QString itemId;
    QString channel;
    QString entityType;
    QString entityId;
    QString op;
    QString status = QStringLiteral("pending");
};

void queue(SqlExecutor &db, const Waiting &item)
{
    const QString ts = QStringLiteral("2025-03-01T09:00:00.000Z");
    const QString payload = item.op == QStringLiteral("delete") ? QStringLiteral("{}")
                                                                : QStringLiteral("{\"about\":\"%1\"}").arg(item.itemId);
    const bool failed = item.status == QStringLiteral("failed");
    db.execute(QStringLiteral("insert into sync_outbox (seq, item_id, owner_id, channel, entity_type, entity_id, op, "
                              "payload_json, client_ts, status, attempts, last_error, created_at) values (?, ?, "
                              "'owner-1', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {SyncOutbox::nextSeq(db), item.itemId, item.channel, item.entityType, item.entityId, item.op, payload, ts,
            item.status, failed ? 1 : 0, failed ? SqlValue(QStringLiteral("rejected")) : SqlValue(), ts});
}

// The outbox's rows in sending order, each without its number.
std::vector<SqlRow> outboxOf(SqlExecutor &db)
{
    std::vector<SqlRow> rows;
    for (const SqlRow &row : db.query(QStringLiteral("select item_id, owner_id, channel, entity_type, entity_id, op, "
                                                     "payload_json, client_ts, status, attempts, last_error, "
                                                     "created_at from sync_outbox order by seq")))
        rows.push_back(row);
    return rows;
}

QStringList itemIds(const std::vector<SqlRow> &rows)
{
    QStringList ids;
    for (const SqlRow &row : rows)
        ids << row.text(QStringLiteral("item_id")).value_or(QString());
    return ids;
}

} // namespace

// ---- names, kinds and the manifest --------------------------------------------------------------

TEST(LocalBackupNamesTest, FolderNamesParseOnlyInTheirOwnShapes)
{
    const QDateTime stamp(QDate(2025, 3, 1), QTime(9, 15, 2), Qt::UTC);
    const struct
    {
        const char *name;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"20250301_091502", stamp}, {"pre_restore_20250301_091502", stamp},
        {"pre_online_switch_20250301_091502", stamp}, {"pre_migration_v3_20250301_091502", stamp},
        {"2025030_1091502", std::nullopt}, // "_" not ninth of the last 15
        {"x20250301_091502", std::nullopt}, // longer than 15 without "pre_"
        {"Quorvel_Backup_20250301_091502", std::nullopt}, {"20250301_09150", std::nullopt}, // too short
        {"2025O301_091502", std::nullopt}, // a letter O
        {"20251301_091502", std::nullopt}, // month 13
        {"2025-301_091502", std::nullopt}, // a sign is not a digit
        {"pre_/../20250301_091502", std::nullopt}, // a path, not a name
        {".partial_20250301_091502", std::nullopt}, // a backup being written
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalBackupService::parseFolderName(QString::fromLatin1(c.name)), c.expected);
    }
}

TEST(LocalBackupNamesTest, ManifestHasItsKeysInOrderWithoutSpaces)
{
    const QDateTime at(QDate(2025, 3, 1), QTime(9, 15, 2, 40), Qt::UTC);
    EXPECT_EQ(LocalBackupService::manifestJson(
                  LocalBackupKind::automatic, at, 5, QStringLiteral("owner-1"), 12288, QStringLiteral("ab12")),
        QByteArray(R"({"v":1,"kind":"auto","createdAtUtc":"2025-03-01T09:15:02.040Z","schemaVersion":5,)"
                   R"("ownerId":"owner-1","dbBytes":12288,"dbSha256":"ab12"})"));
    EXPECT_EQ(LocalBackupService::manifestJson(LocalBackupKind::preRestore, at, 0, std::nullopt, 0, QString()),
        QByteArray(R"({"v":1,"kind":"preRestore","createdAtUtc":"2025-03-01T09:15:02.040Z","schemaVersion":0,)"
                   R"("ownerId":null,"dbBytes":0,"dbSha256":""})"));
}

// ---- making backups -----------------------------------------------------------------------------

TEST_F(BackupTest, BackupHoldsTheDatabaseImagesAndAManifestOfTheCopy)
{
    seedLive(QStringLiteral("first"));
    writeFile(supportFile(QStringLiteral("branding/logo.png")), "logo");
    writeFile(supportFile(QStringLiteral("branding/nested/skip.png")), "nested");

    const LocalBackupInfo info = backUp();

    EXPECT_EQ(info.folderName, QStringLiteral("20250301_091502"));
    EXPECT_EQ(info.createdAt, QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2), Qt::UTC));
    EXPECT_EQ(info.kind, LocalBackupKind::manual);
    EXPECT_FALSE(info.warning);
    const QDir folder(info.path);
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList(
            {QStringLiteral("branding"), QStringLiteral("manifest.json"), QStringLiteral("quorvel_offline.db")}));
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("branding/logo.png"))), QByteArray("logo"));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("branding/nested"))));

    const QByteArray db = readFile(folder.filePath(QStringLiteral("quorvel_offline.db")));
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("manifest.json"))),
        LocalBackupService::manifestJson(
            LocalBackupKind::manual, clock.now().addSecs(-1), 5, QStringLiteral("owner-1"), db.size(), sha256(db)));
    EXPECT_EQ(list(), std::vector<LocalBackupInfo>({[&] {
        LocalBackupInfo listed = info;
        listed.path = QFileInfo(info.path).absoluteFilePath();
        return listed;
    }()}));
    EXPECT_EQ(failureOf(service->verifyBackup(info)), QString());
}

TEST_F(BackupTest, WithoutALiveDatabaseNothingIsBackedUpAndNoFolderStays)
{
    EXPECT_EQ(failureOf(service->createBackup()), kNoData);
    EXPECT_EQ(QDir(backupsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    runTask(service->autoBackupIfDue());
    EXPECT_TRUE(list().empty());
}

TEST_F(BackupTest, AFailedOrCutShortBackupNeverListsAndTheLastGoodOneStays)
{
    seedLive(QStringLiteral("one"));
    const LocalBackupInfo good = backUp();
    for (const QString &step : {QStringLiteral("snapshot"), QStringLiteral("branding"), QStringLiteral("inspect"),
             QStringLiteral("manifest"), QStringLiteral("publish")}) {
        SCOPED_TRACE(step.toStdString());
        for (const bool crash : {false, true}) {
            faultHook = [step, crash](const QString &at) {
                if (at != step)
                    return;
                if (crash)
                    throw SimulatedCrash();
                throw std::runtime_error("disk unplugged");
            };
            const QString failure = failureOf(service->createBackup());
            faultHook = nullptr;
            clock.advance(1s);
            EXPECT_EQ(failure, crash ? QStringLiteral("other: simulated crash") : kCreateFailed);
            EXPECT_EQ(folderNames(), QStringList(good.folderName));
            EXPECT_EQ(failureOf(service->verifyBackup(good)), QString());
            LocalDatabase::reinstate(); // a crash ends the process, and its retirement with it
        }
    }
    // The next backup clears what the cut-short ones left.
    backUp();
    EXPECT_EQ(QDir(backupsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

TEST_F(BackupTest, ACopyThatFailsItsIntegrityCheckIsNotReportedSaved)
{
    seedLive(QStringLiteral("one"));
    faultHook = [](const QString &step) {
        if (step != QStringLiteral("inspect"))
            return;
        // Damage the copy the way a failing disk would, after it was written.
        const QString staging = QDir(QDir(AppPaths::applicationSupportDir()).filePath(QStringLiteral("backups")))
                                    .filePath(QStringLiteral(".partial_20250301_091502/quorvel_offline.db"));
        QFile db(staging);
        ASSERT_TRUE(db.open(QIODevice::ReadWrite));
        db.seek(db.size() / 2);
        db.write(QByteArray(4096, '\x5a'));
    };
    std::shared_ptr<SqliteDatabase> live = runTask(LocalDatabase::open());
    for (int i = 0; i < 400; ++i)
        live->execute(QStringLiteral("insert into local_counters (name, next_value) values (?, ?)"),
            {QStringLiteral("counter-%1-%2").arg(i).arg(QString(40, u'x')), i});
    EXPECT_EQ(failureOf(service->createBackup()), kCreateFailed);
    EXPECT_TRUE(list().empty());
}

TEST_F(BackupTest, WhenVacuumIsUnavailableTheFileIsCopiedWithEveryOpenRefused)
{
    seedLive(QStringLiteral("copied"));
    bool refusedDuringCopy = false;
    faultHook = [&](const QString &step) {
        if (step == QStringLiteral("vacuum"))
            throw std::runtime_error("no VACUUM INTO here");
        if (step == QStringLiteral("fileCopy")) {
            try {
                runTask(LocalDatabase::open());
            } catch (const LocalDatabaseError &) {
                refusedDuringCopy = true;
            }
        }
    };
    const LocalBackupInfo info = backUp();
    EXPECT_TRUE(refusedDuringCopy);
    EXPECT_FALSE(LocalDatabase::isRetired());
    EXPECT_EQ(failureOf(service->verifyBackup(info)), QString());
    EXPECT_EQ(liveMarker(), QStringLiteral("copied")); // the next user reopened it
    EXPECT_TRUE(logMessages().filter(QStringLiteral("VACUUM INTO unavailable, using file copy: ")).size() == 1);
}

TEST_F(BackupTest, ASupportFolderWithAnApostropheIsSnapshotted)
{
    QTemporaryDir parent;
    const QString odd = QDir(parent.path()).filePath(QStringLiteral("O'Brien's lab"));
    ASSERT_TRUE(QDir().mkpath(odd));
    AppPaths::setOverrideForTesting(odd);
    seedLive(QStringLiteral("quoted"));
    const LocalBackupInfo info = backUp();
    EXPECT_TRUE(info.path.startsWith(odd));
    EXPECT_EQ(failureOf(service->verifyBackup(info)), QString());
    runTask(LocalDatabase::close());
}

TEST_F(BackupTest, PruningKeepsSevenAutoFiveSafetyAndThreeMigrationCopies)
{
    seedLive(QStringLiteral("p"));
    for (int i = 0; i < 4; ++i)
        writeFile(QDir(backupsDir())
                      .filePath(QStringLiteral("pre_migration_v3_2024010%1_000000/quorvel_offline.db").arg(i + 1)),
            "x");
    for (int i = 0; i < 3; ++i)
        backUp(LocalBackupKind::manual);
    for (int i = 0; i < 2; ++i)
        backUp(LocalBackupKind::preOnlineSwitch);
    for (int i = 0; i < 8; ++i)
        backUp(LocalBackupKind::automatic);

    std::map<LocalBackupKind, QStringList> byKind;
    for (const LocalBackupInfo &info : list())
        byKind[info.kind].append(info.folderName);
    EXPECT_EQ(byKind[LocalBackupKind::manual].size(), 3);
    EXPECT_EQ(byKind[LocalBackupKind::preOnlineSwitch].size(), 2);
    EXPECT_EQ(byKind[LocalBackupKind::automatic].size(), 7);
    EXPECT_FALSE(byKind[LocalBackupKind::automatic].contains(QStringLiteral("20250301_091507"))); // the oldest auto
    EXPECT_EQ(byKind[LocalBackupKind::preMigration],
        QStringList({QStringLiteral("pre_migration_v3_20240104_000000"),
            QStringLiteral("pre_migration_v3_20240103_000000"), QStringLiteral("pre_migration_v3_20240102_000000")}));
}

TEST_F(BackupTest, AnAutomaticBackupIsDueTwentyHoursAfterTheLastManualOrAutomaticOne)
{
    seedLive(QStringLiteral("a"));
    backUp(LocalBackupKind::manual);
    clock.advance(19h);
    backUp(LocalBackupKind::preRestore); // a safety copy does not count
    runTask(service->autoBackupIfDue());
    EXPECT_EQ(list().size(), 2u);

    clock.advance(1h);
    runTask(service->autoBackupIfDue());
    const std::vector<LocalBackupInfo> after = list();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.front().kind, LocalBackupKind::automatic);
    EXPECT_TRUE(
        logMessages().contains(QStringLiteral("LocalBackupService: automatic backup saved to ") + after.front().path));
}

TEST_F(BackupTest, OperationsRunOneAfterAnotherAndCountWhileQueued)
{
    seedLive(QStringLiteral("q"));
    QStringList order;
    faultHook = [&](const QString &step) { order.append(step); };
    QCoro::Task<LocalBackupInfo> first = service->createBackup();
    QCoro::Task<LocalBackupInfo> second = service->createBackup(LocalBackupKind::automatic);
    EXPECT_TRUE(service->isBusy());
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_FALSE(service->isBusy());
    // The second began only after the first had published.
    EXPECT_EQ(order.indexOf(QStringLiteral("publish")) < order.lastIndexOf(QStringLiteral("snapshot")), true);
    EXPECT_EQ(order.count(QStringLiteral("snapshot")), 2);
}

// ---- the second folder --------------------------------------------------------------------------

TEST_F(BackupTest, EveryBackupIsMirroredToTheSecondFolder)
{
    QTemporaryDir usb;
    seedLive(QStringLiteral("m"));
    writeFile(supportFile(QStringLiteral("branding/sig.png")), "sig");
    runTask(service->setSecondaryDirectory(QStringLiteral("  ") + usb.path() + QStringLiteral(" ")));
    EXPECT_EQ(runTask(service->getSecondaryDirectory()), usb.path());
    EXPECT_EQ(JsonPreferencesStore().getString(kSecondaryDirKey), usb.path()) << "kept for the next run";
    EXPECT_FALSE(QFileInfo::exists(supportFile(QStringLiteral("backup_settings.json"))));

    const LocalBackupInfo info = backUp();
    EXPECT_FALSE(info.warning);
    const QDir mirror(QDir(usb.path()).filePath(QStringLiteral("Quorvel_Backup_") + info.folderName));
    EXPECT_EQ(readFile(mirror.filePath(QStringLiteral("branding/sig.png"))), QByteArray("sig"));
    EXPECT_EQ(readFile(mirror.filePath(QStringLiteral("quorvel_offline.db"))),
        readFile(QDir(info.path).filePath(QStringLiteral("quorvel_offline.db"))));

    runTask(service->setSecondaryDirectory(QString()));
    EXPECT_EQ(JsonPreferencesStore().getString(kSecondaryDirKey), QString());
    EXPECT_EQ(runTask(service->getSecondaryDirectory()), std::nullopt);
}

TEST_F(BackupTest, ASecondFolderThatCannotTakeTheCopyGivesAWarningAndTheBackupStands)
{
    const bool superuser = ::geteuid() == 0; // writes into read-only folders regardless
    seedLive(QStringLiteral("w"));
    QTemporaryDir usb;
    runTask(service->setSecondaryDirectory(usb.path()));

    const struct
    {
        const char *what;
        std::function<void()> spoil;
    } cases[] = {
        {"read-only",
            [&] {
                if (!superuser)
                    QFile::setPermissions(usb.path(), QFile::ReadOwner | QFile::ExeOwner);
            }},
        {"a file in the way",
            [&] {
                QFile::setPermissions(usb.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                writeFile(QDir(usb.path()).filePath(QStringLiteral("Quorvel_Backup_20250301_091503")), "x");
            }},
        {"missing (unplugged)", [&] { QDir(usb.path()).removeRecursively(); }},
    };
    int expectedWarnings = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        const LocalBackupInfo info = backUp();
        if (superuser && QString::fromLatin1(c.what) == QStringLiteral("read-only"))
            continue;
        ++expectedWarnings;
        EXPECT_EQ(
            info.warning, QStringLiteral("The backup was saved, but copying it to your second backup folder failed."));
        EXPECT_EQ(failureOf(service->verifyBackup(info)), QString());
    }
    EXPECT_FALSE(QFileInfo::exists(usb.path())) << "an unplugged drive is not made again as a folder";
    EXPECT_EQ(list().size(), 3u);
    EXPECT_EQ(
        logMessages().filter(QStringLiteral("LocalBackupService: secondary copy failed: ")).size(), expectedWarnings);
}

TEST_F(BackupTest, ChoosingASecondFolderChecksThatItExistsAndCanBeWritten)
{
    QTemporaryDir root;
    EXPECT_EQ(failureOf(service->setSecondaryDirectory(QDir(root.path()).filePath(QStringLiteral("nope")))),
        QStringLiteral("That folder does not exist. Create it first, then try again."));
    if (::geteuid() != 0) {
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_EQ(failureOf(service->setSecondaryDirectory(root.path())),
            QStringLiteral("Quorvel cannot write to that folder. Choose a different one."));
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    EXPECT_EQ(JsonPreferencesStore().getString(kSecondaryDirKey), std::nullopt);
}

// Labs that chose a second folder before the preferences held it have it in backup_settings.json:
// the first read takes it up into the preferences and removes the file.
TEST_F(BackupTest, TheOldBackupSettingsFileIsTakenUpIntoThePreferencesOnce)
{
    QTemporaryDir usb;
    const QByteArray folder = usb.path().toUtf8();
    const struct
    {
        const char *what;
        QByteArray file;
        std::optional<QString> secondary;
        const char *logged;
    } cases[] = {
        {"a folder", R"({"secondaryDir":")" + folder + R"("})", usb.path(), "the backup settings moved"},
        {"a folder with spaces around it", R"({"secondaryDir":"  )" + folder + R"( "})", usb.path(),
            "the backup settings moved"},
        {"none chosen", R"({"secondaryDir":null})", std::nullopt, "the backup settings moved"},
        {"cut short", R"({"secondaryDir":")" + folder.left(3), std::nullopt,
            "the old backup settings file is damaged and was ignored"},
        {"not an object", R"(["x"])", std::nullopt, "the old backup settings file is damaged and was ignored"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(supportFile(JsonPreferencesStore::fileName()));
        writeFile(supportFile(QStringLiteral("backup_settings.json")), c.file);
        const qsizetype loggedBefore = logMessages().filter(QString::fromLatin1(c.logged)).size();

        LocalBackupService::Dependencies deps;
        deps.preferences = std::make_shared<JsonPreferencesStore>();
        LocalBackupService firstRun(std::move(deps));
        EXPECT_EQ(runTask(firstRun.getSecondaryDirectory()), c.secondary);
        EXPECT_EQ(logMessages().filter(QString::fromLatin1(c.logged)).size(), loggedBefore + 1);
        EXPECT_FALSE(QFileInfo::exists(supportFile(QStringLiteral("backup_settings.json"))));
        EXPECT_EQ(JsonPreferencesStore().getString(kSecondaryDirKey), c.secondary.value_or(QString()));
        EXPECT_EQ(runTask(firstRun.getSecondaryDirectory()), c.secondary) << "read again";
    }
}

TEST_F(BackupTest, AChangeAfterTheOldSettingsFileWins)
{
    QTemporaryDir before;
    QTemporaryDir after;
    const QString legacy = supportFile(QStringLiteral("backup_settings.json"));
    const QByteArray old = R"({"secondaryDir":")" + before.path().toUtf8() + R"("})";
    const auto nextRun = [] {
        LocalBackupService::Dependencies deps;
        deps.preferences = std::make_shared<JsonPreferencesStore>();
        return std::make_shared<LocalBackupService>(std::move(deps));
    };

    // Taken up, then changed; an old file that turns up again is not read.
    writeFile(legacy, old);
    EXPECT_EQ(runTask(service->getSecondaryDirectory()), before.path());
    runTask(service->setSecondaryDirectory(after.path()));
    writeFile(legacy, old);
    EXPECT_EQ(runTask(nextRun()->getSecondaryDirectory()), after.path());

    // Changed before it was ever read, also to none.
    QFile::remove(supportFile(JsonPreferencesStore::fileName()));
    for (const QString &chosen : {after.path(), QString()}) {
        SCOPED_TRACE(chosen.toStdString());
        writeFile(legacy, old);
        runTask(nextRun()->setSecondaryDirectory(chosen));
        const std::optional<QString> expected = chosen.isEmpty() ? std::nullopt : std::optional(chosen);
        EXPECT_EQ(runTask(nextRun()->getSecondaryDirectory()), expected);
    }
}

// Preferences that cannot be written: this run still uses the old file's folder, and the file
// stays until a later run can take it up.
TEST_F(BackupTest, TheOldSettingsFileIsKeptUntilThePreferencesTakeItUp)
{
    class UnwritablePreferences : public JsonPreferencesStore
    {
    public:
        void setString(const QString &, const QString &) override { throw PreferencesError("disk full"); }
    };
    QTemporaryDir usb;
    const QString legacy = supportFile(QStringLiteral("backup_settings.json"));
    writeFile(legacy, R"({"secondaryDir":")" + usb.path().toUtf8() + R"("})");
    seedLive(QStringLiteral("kept"));

    LocalBackupService::Dependencies deps;
    deps.clock = &clock;
    deps.pcOwnerId = [] { return std::optional<QString>(QStringLiteral("owner-1")); };
    deps.preferences = std::make_shared<UnwritablePreferences>();
    LocalBackupService full(std::move(deps));
    const LocalBackupInfo made = runTask(full.createBackup());
    EXPECT_FALSE(made.warning);
    EXPECT_TRUE(QFileInfo(QDir(usb.path()).filePath(QStringLiteral("Quorvel_Backup_") + made.folderName)).isDir())
        << "mirrored to the folder the old file names";
    EXPECT_TRUE(QFileInfo::exists(legacy));
    EXPECT_EQ(logMessages()
                  .filter(QStringLiteral("the old backup settings could not be moved to the preferences (will retry): "
                                         "disk full"))
                  .size(),
        1);

    EXPECT_EQ(runTask(service->getSecondaryDirectory()), usb.path());
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(JsonPreferencesStore().getString(kSecondaryDirKey), usb.path());
}

// ---- verification -------------------------------------------------------------------------------

TEST_F(BackupTest, VerificationRefusesEveryKindOfUnusableBackup)
{
    seedLive(QStringLiteral("v"));
    std::shared_ptr<SqliteDatabase> live = runTask(LocalDatabase::open());
    for (int i = 0; i < 300; ++i)
        live->execute(QStringLiteral("insert into local_counters (name, next_value) values (?, ?)"),
            {QStringLiteral("c%1-%2").arg(i).arg(QString(60, u'y')), i});

    const struct
    {
        const char *what;
        std::function<void(const QString &folder)> damage;
        QString expected;
    } cases[] = {
        {"sound", [](const QString &) {}, QString()},
        {"missing database",
            [](const QString &f) { QFile::remove(QDir(f).filePath(QStringLiteral("quorvel_offline.db"))); },
            QStringLiteral("This backup has no saved database file.")},
        {"wrong checksum",
            [](const QString &f) {
                std::shared_ptr<SqliteDatabase> db
                    = SqliteDatabase::open(QDir(f).filePath(QStringLiteral("quorvel_offline.db")));
                db->execute(QStringLiteral("update sync_state set value = 'changed'"));
                db->close();
            },
            QStringLiteral("This backup is damaged (its checksum does not match) and was not restored.")},
        {"unreadable manifest",
            [](const QString &f) { writeFile(QDir(f).filePath(QStringLiteral("manifest.json")), "{not json"); },
            QStringLiteral("This backup's information file is unreadable and it was not restored.")},
        {"manifest with text after a zero byte",
            [](const QString &f) {
                const QString path = QDir(f).filePath(QStringLiteral("manifest.json"));
                writeFile(path, readFile(path) + QByteArray("\0 and more", 10));
            },
            QStringLiteral("This backup's information file is unreadable and it was not restored.")},
        {"corrupt page",
            [](const QString &f) {
                QFile db(QDir(f).filePath(QStringLiteral("quorvel_offline.db")));
                ASSERT_TRUE(db.open(QIODevice::ReadWrite));
                db.seek(db.size() - 3 * 4096);
                db.write(QByteArray(4096, '\xa5'));
                db.close();
                resealManifest(f);
            },
            QStringLiteral("This backup could not be opened and appears to be damaged.")},
        {"index out of step with its table",
            [](const QString &f) {
                // The one entry of sync_state's key index renamed, so the index no longer matches.
                const QString path = QDir(f).filePath(QStringLiteral("quorvel_offline.db"));
                std::shared_ptr<SqliteDatabase> db = SqliteDatabase::openReadOnly(path);
                const qint64 root = *db->queryValue(QStringLiteral("select rootpage from sqlite_master where name = "
                                                                   "'sqlite_autoindex_sync_state_1'"))
                                         .integer();
                const qint64 pageSize = *db->pragma(QStringLiteral("page_size")).integer();
                db->close();
                QByteArray bytes = readFile(path);
                const qint64 at = bytes.indexOf("marker", (root - 1) * pageSize);
                ASSERT_TRUE(at >= 0 && at < root * pageSize);
                bytes[at + 1] = 'X';
                writeFile(path, bytes);
                resealManifest(f);
            },
            QStringLiteral("This backup failed its integrity check and was not restored.")},
        {"not a database",
            [](const QString &f) {
                writeFile(QDir(f).filePath(QStringLiteral("quorvel_offline.db")), QByteArray(8192, 'z'));
                resealManifest(f);
            },
            QStringLiteral("This backup could not be opened and appears to be damaged.")},
        {"newer version",
            [](const QString &f) {
                std::shared_ptr<SqliteDatabase> db
                    = SqliteDatabase::open(QDir(f).filePath(QStringLiteral("quorvel_offline.db")));
                db->setUserVersion(6);
                db->close();
                resealManifest(f);
            },
            QStringLiteral(
                "This backup was made by a newer version of Quorvel. Update Quorvel first, then restore it.")},
        {"no manifest", [](const QString &f) { QFile::remove(QDir(f).filePath(QStringLiteral("manifest.json"))); },
            QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LocalBackupInfo info = backUp();
        c.damage(info.path);
        EXPECT_EQ(failureOf(service->verifyBackup(info)), c.expected);
    }
    // A stamp-only folder without a manifest lists as manual.
    EXPECT_EQ(list().front().kind, LocalBackupKind::manual);
}

// ---- restore ------------------------------------------------------------------------------------

TEST_F(BackupTest, RestoreBringsTheBackupBackAndKeepsASafetyCopyOfTheCurrentData)
{
    seedLive(QStringLiteral("old"));
    writeFile(supportFile(QStringLiteral("branding/logo.png")), "old logo");
    const LocalBackupInfo saved = backUp();
    setMarker(QStringLiteral("new"));
    writeFile(supportFile(QStringLiteral("branding/logo.png")), "new logo");
    writeFile(supportFile(QStringLiteral("branding/extra.png")), "extra");

    const LocalRestoreResult result = runTask(service->restoreBackup(saved));

    EXPECT_FALSE(result.warning);
    EXPECT_EQ(liveMarker(), QStringLiteral("old"));
    EXPECT_EQ(readFile(supportFile(QStringLiteral("branding/logo.png"))), QByteArray("old logo"));
    EXPECT_EQ(readFile(supportFile(QStringLiteral("branding/extra.png"))), QByteArray("extra"));
    const std::vector<LocalBackupInfo> all = list();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.front().kind, LocalBackupKind::preRestore);
    runTask(service->restoreBackup(all.front()));
    EXPECT_EQ(liveMarker(), QStringLiteral("new"));
}

TEST_F(BackupTest, RestoreReplacesTheSideFilesWithTheDatabase)
{
    seedLive(QStringLiteral("backed up"));
    const LocalBackupInfo saved = backUp();
    setMarker(QStringLiteral("live"));
    runTask(LocalDatabase::close());
    // Side files left beside the live file by a crashed writer of a WAL-mode copy of it.
    {
        QTemporaryDir other;
        const QString otherDb = QDir(other.path()).filePath(QStringLiteral("x.db"));
        QFile::copy(livePath(), otherDb);
        std::shared_ptr<SqliteDatabase> wal = SqliteDatabase::open(otherDb);
        wal->execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        wal->execute(QStringLiteral("PRAGMA wal_autocheckpoint = 0"));
        wal->execute(QStringLiteral("update sync_state set value = 'from the log'"));
        QFile::copy(otherDb + QStringLiteral("-wal"), livePath() + QStringLiteral("-wal"));
        QFile::copy(otherDb + QStringLiteral("-shm"), livePath() + QStringLiteral("-shm"));
        wal->close();
    }
    runTask(service->restoreBackup(saved));
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(QFileInfo::exists(livePath() + QLatin1String(suffix))) << suffix;
    EXPECT_EQ(liveMarker(), QStringLiteral("backed up"));
    EXPECT_EQ(runTask(LocalDatabase::open())->integrityCheck(), QStringList(QStringLiteral("ok")));
}

TEST_F(BackupTest, RestoreRefusesABackupOfAnotherOrAnUnknownLab)
{
    seedLive(QStringLiteral("mine"), QStringLiteral("owner-2"));
    const LocalBackupInfo otherLab = backUp();
    seedLive(QStringLiteral("mine"), QStringLiteral("owner-1"));
    runTask(LocalDatabase::open())->execute(QStringLiteral("delete from local_lab_profile where owner_id = 'owner-2'"));
    const LocalBackupInfo ownLab = backUp();
    runTask(LocalDatabase::open())->execute(QStringLiteral("delete from local_lab_profile"));
    const LocalBackupInfo noProfile = backUp();
    QFile::remove(QDir(noProfile.path).filePath(QStringLiteral("manifest.json")));

    // The manifest of the own lab's backup rewritten to name another owner.
    const LocalBackupInfo relabelled = backUp();
    {
        const QString path = QDir(relabelled.path).filePath(QStringLiteral("manifest.json"));
        QByteArray bytes = readFile(path);
        bytes.replace("\"ownerId\":null", "\"ownerId\":\"owner-9\"");
        writeFile(path, bytes);
    }

    EXPECT_EQ(failureOf(service->restoreBackup(otherLab)), kDifferentLab);
    EXPECT_EQ(failureOf(service->restoreBackup(relabelled)), kDifferentLab);
    EXPECT_EQ(failureOf(service->restoreBackup(noProfile)),
        QStringLiteral("This backup does not show which lab account it belongs to, so it was not restored."));
    EXPECT_EQ(list().size(), 4u) << "no safety copy for a refused restore";
    // The live lab profile is empty here: the PC's own record decides, and it matches.
    EXPECT_EQ(failureOf(service->restoreBackup(ownLab)), QString());
    EXPECT_EQ(liveMarker(), QStringLiteral("mine"));
}

TEST_F(BackupTest, RestoreWithoutALiveDatabaseMakesNoSafetyCopy)
{
    seedLive(QStringLiteral("kept"));
    const LocalBackupInfo saved = backUp();
    runTask(LocalDatabase::close());
    QFile::remove(livePath());
    runTask(service->restoreBackup(saved));
    EXPECT_EQ(liveMarker(), QStringLiteral("kept"));
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(BackupTest, RestoringTheOldestSafetyCopyKeepsItUntilTheSwapIsDone)
{
    seedLive(QStringLiteral("s0"));
    for (int i = 1; i <= 5; ++i) {
        setMarker(QStringLiteral("s%1").arg(i));
        backUp(LocalBackupKind::preRestore);
    }
    const LocalBackupInfo oldest = list().back();
    ASSERT_EQ(oldest.kind, LocalBackupKind::preRestore);
    setMarker(QStringLiteral("current"));
    runTask(service->restoreBackup(oldest));
    EXPECT_EQ(liveMarker(), QStringLiteral("s1"));
}

TEST_F(BackupTest, ImagesThatCannotBeCopiedBackAfterTheSwapAreAWarningNotAFailure)
{
    seedLive(QStringLiteral("b"));
    writeFile(supportFile(QStringLiteral("branding/logo.png")), "logo");
    const LocalBackupInfo saved = backUp();
    setMarker(QStringLiteral("later"));
    faultHook = [](const QString &step) {
        if (step == QStringLiteral("restoreImages"))
            throw std::runtime_error("branding folder locked");
    };
    const LocalRestoreResult result = runTask(service->restoreBackup(saved));
    EXPECT_EQ(result.warning,
        QStringLiteral("Your data was restored, but the lab's logo and signature images could not be copied back."));
    EXPECT_EQ(liveMarker(), QStringLiteral("b"));
}

TEST_F(BackupTest, ARestoreCutShortAtAnyStepLeavesTheOldOrTheNewDatabaseWhole)
{
    const QStringList steps = {QStringLiteral("verify"), QStringLiteral("safetyCopy"), QStringLiteral("snapshot"),
        QStringLiteral("publish"), QStringLiteral("retire"), QStringLiteral("copy"), QStringLiteral("carry"),
        QStringLiteral("sideFiles"), QStringLiteral("swap"), QStringLiteral("restoreImages")};
    seedLive(QStringLiteral("backup"));
    writeFile(supportFile(QStringLiteral("branding/logo.png")), "logo");
    const LocalBackupInfo saved = backUp();
    // Waits after the backup: in the live file before the swap, carried into the restored one by it.
    queue(*runTask(LocalDatabase::open()),
        {QStringLiteral("entry"), QStringLiteral("audit"), QStringLiteral("audit_event"), QStringLiteral("e1"),
            QStringLiteral("event")});
    for (const QString &step : steps) {
        for (const bool crash : {false, true}) {
            SCOPED_TRACE((step + (crash ? QStringLiteral(" crash") : QStringLiteral(" failure"))).toStdString());
            setMarker(QStringLiteral("current"));
            bool hit = false;
            faultHook = [&](const QString &at) {
                if (at != step || hit)
                    return;
                hit = true;
                if (crash)
                    throw SimulatedCrash();
                throw std::runtime_error("power cut");
            };
            const QString failure = failureOf(service->restoreBackup(saved));
            faultHook = nullptr;
            clock.advance(1s);
            EXPECT_TRUE(hit);
            // The next start: the retirement was the dead process's.
            LocalDatabase::reinstate();
            runTask(LocalDatabase::close());
            const QString marker = liveMarker();
            const bool swapped = step == QStringLiteral("restoreImages");
            EXPECT_EQ(marker, swapped ? QStringLiteral("backup") : QStringLiteral("current"));
            EXPECT_EQ(runTask(LocalDatabase::open())->integrityCheck(), QStringList(QStringLiteral("ok")));
            EXPECT_EQ(itemIds(outboxOf(*runTask(LocalDatabase::open()))), QStringList {QStringLiteral("entry")})
                << "neither lost nor doubled";
            if (crash)
                EXPECT_EQ(failure, QStringLiteral("other: simulated crash"));
            else if (swapped)
                EXPECT_EQ(failure, QString()); // restored, with a warning
            else if (step == QStringLiteral("safetyCopy") || step == QStringLiteral("snapshot")
                || step == QStringLiteral("publish"))
                EXPECT_EQ(failure,
                    QStringLiteral(
                        "Could not save a safety copy of your current data first, so nothing was restored."));
            else if (step == QStringLiteral("verify"))
                EXPECT_EQ(failure, QStringLiteral("other: power cut"));
            else
                EXPECT_EQ(failure, kRestoreFailed);
            // Every backup still listed is usable.
            for (const LocalBackupInfo &info : list())
                EXPECT_EQ(failureOf(service->verifyBackup(info)), QString()) << info.folderName.toStdString();
        }
    }
}

TEST_F(BackupTest, RestoreWaitsForARunningSyncBeforeTouchingTheFile)
{
    seedLive(QStringLiteral("before"));
    const LocalBackupInfo saved = backUp();
    setMarker(QStringLiteral("after"));
    Completion<void> syncIdle;
    LocalBackupService::Dependencies deps;
    deps.clock = &clock;
    deps.pcOwnerId = [] { return std::optional<QString>(QStringLiteral("owner-1")); };
    deps.waitForSyncIdle = [syncIdle]() -> QCoro::Task<> { co_await syncIdle; };
    LocalBackupService waiting(std::move(deps));
    QCoro::Task<LocalRestoreResult> restore = waiting.restoreBackup(saved);
    EXPECT_TRUE(waiting.isBusy());
    QCoreApplication::processEvents();
    EXPECT_EQ(liveMarker(), QStringLiteral("after"));
    syncIdle.setValue();
    runTask(std::move(restore));
    EXPECT_EQ(liveMarker(), QStringLiteral("before"));
}

TEST_F(BackupTest, RestoreFirstSendsWhatWaitsOutsideTheChainAndThenReplacesEverything)
{
    seedLive(QStringLiteral("before"));
    const LocalBackupInfo saved = backUp();
    setMarker(QStringLiteral("after"));
    Completion<void> sent;
    LocalBackupService *service = nullptr;
    std::optional<bool> busyWhileSending;
    LocalBackupService::Dependencies deps;
    deps.clock = &clock;
    deps.pcOwnerId = [] { return std::optional<QString>(QStringLiteral("owner-1")); };
    deps.sendWaitingItems = [&service, &busyWhileSending, sent]() -> QCoro::Task<> {
        busyWhileSending = service->isBusy();
        co_await sent;
    };
    LocalBackupService sending(std::move(deps));
    service = &sending;
    const qsizetype backups = list().size();
    QCoro::Task<LocalRestoreResult> restore = sending.restoreBackup(saved);
    // A sync run stands aside while the backup chain is busy: the last one runs before it.
    ASSERT_TRUE(busyWhileSending);
    EXPECT_FALSE(*busyWhileSending);
    QCoreApplication::processEvents();
    EXPECT_EQ(liveMarker(), QStringLiteral("after"));
    EXPECT_EQ(list().size(), backups) << "no safety copy before the last sync";
    sent.setValue();
    runTask(std::move(restore));
    EXPECT_EQ(liveMarker(), QStringLiteral("before")) << "the restore still replaces all the data";
    EXPECT_EQ(list().size(), backups + 1) << "the safety copy keeps what could not be sent";
}

// ---- what a restore carries on --------------------------------------------------------------------

TEST_F(BackupTest, ARestoreCarriesOnWhatHappenedOutsideTheDataAndLeavesTheChangesItUndoesBehind)
{
    const QString audit = QStringLiteral("audit");
    const QString event = QStringLiteral("event");
    const QString entry = QStringLiteral("audit_event");
    const QString snapshots = QString::fromLatin1(OfflineReportVerification::kChannel);
    const QString token = QString::fromLatin1(OfflineReportVerification::kEntityType);
    const QString upsert = QStringLiteral("upsert");
    const QString withdrawal = QStringLiteral("delete");
    // The backup's report has a QR code; the others were handed out after it.
    const QString held = OfflineReportVerification::hashToken(QString(32, u'h'));
    const QString issued = OfflineReportVerification::hashToken(QString(32, u'n'));
    const QString withdrawn = OfflineReportVerification::hashToken(QString(32, u'w'));
    const QString sentThenWithdrawn = OfflineReportVerification::hashToken(QString(32, u's'));

    seedLive(QStringLiteral("backup"));
    std::shared_ptr<SqliteDatabase> live = runTask(LocalDatabase::open());
    live->execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                                 "created_at) values ('p1', 'owner-1', 1, 'Asha', 30, 'Female', ?)"),
        {toIsoUtc(clock.now())});
    live->execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, created_at, "
                                 "updated_at, verification_token) values ('r1', 'owner-1', 'p1', 'CBC', ?, ?, ?)"),
        {toIsoUtc(clock.now()), toIsoUtc(clock.now()), QString(32, u'h')});
    queue(*live, {QStringLiteral("in-both"), audit, entry, QStringLiteral("e0"), event});
    const LocalBackupInfo saved = backUp();

    const std::vector<Waiting> afterTheBackup = {
        {QStringLiteral("entry-1"), audit, entry, QStringLiteral("e1"), event},
        {QStringLiteral("status"), QStringLiteral("heartbeat"), QStringLiteral("device"), QStringLiteral("pc"), upsert},
        // The backup's patient renamed: a change the restore undoes.
        {QStringLiteral("renamed"), snapshots, token, held, upsert},
        {QStringLiteral("refused"), audit, entry, QStringLiteral("e2"), event, QStringLiteral("failed")},
        // A report released after the backup: its QR code is on paper.
        {QStringLiteral("released"), snapshots, token, issued, upsert},
        // A patient released and then deleted after the backup.
        {QStringLiteral("released-then-deleted"), snapshots, token, withdrawn, upsert},
        {QStringLiteral("deleted"), snapshots, token, withdrawn, withdrawal},
        // Released after the backup, its snapshot sent; then its patient deleted: the withdrawal
        // waits alone, and nothing in the restored data would ever send it.
        {QStringLiteral("sent-then-deleted"), snapshots, token, sentThenWithdrawn, withdrawal},
        // The backup's patient deleted: a change the restore undoes.
        {QStringLiteral("held-deleted"), snapshots, token, held, withdrawal},
        {QStringLiteral("entry-2"), audit, entry, QStringLiteral("e3"), event},
    };
    for (const Waiting &item : afterTheBackup)
        queue(*live, item);
    const std::vector<SqlRow> before = outboxOf(*live);
    const qint64 backupsLastSeq = live->queryValue(QStringLiteral("select seq from sync_outbox where item_id = "
                                                                  "'in-both'"))
                                      .integer()
                                      .value_or(0);
    live.reset();

    runTask(service->restoreBackup(saved));

    std::shared_ptr<SqliteDatabase> restored = runTask(LocalDatabase::open());
    EXPECT_EQ(liveMarker(), QStringLiteral("backup"));
    std::vector<SqlRow> after = outboxOf(*restored);
    // Last, the restored data's own snapshot of its report, whose changes were left behind.
    ASSERT_FALSE(after.empty());
    const SqlRow refreshed = after.back();
    after.pop_back();
    EXPECT_EQ(refreshed.text(QStringLiteral("entity_id")), held);
    EXPECT_EQ(refreshed.text(QStringLiteral("op")), upsert);
    EXPECT_EQ(Json::parse(refreshed.text(QStringLiteral("payload_json")).value_or(QString()).toStdString())
                  .value("patientName", std::string()),
        "Asha");
    EXPECT_EQ(itemIds(after),
        (QStringList {QStringLiteral("in-both"), QStringLiteral("entry-1"), QStringLiteral("refused"),
            QStringLiteral("released"), QStringLiteral("deleted"), QStringLiteral("sent-then-deleted"),
            QStringLiteral("entry-2")}));
    // Each item is carried as it was: its identity on the wire, times, payload, state and attempts.
    for (const SqlRow &row : after) {
        const auto same = std::find_if(before.begin(), before.end(), [&](const SqlRow &old) {
            return old.text(QStringLiteral("item_id")) == row.text(QStringLiteral("item_id"));
        });
        ASSERT_NE(same, before.end());
        EXPECT_TRUE(*same == row) << row.text(QStringLiteral("item_id"))->toStdString();
    }
    // Numbered after what the restored outbox held, and the numbering goes on from there.
    const std::vector<SqlRow> numbers
        = restored->query(QStringLiteral("select seq from sync_outbox where item_id <> 'in-both'"));
    for (const SqlRow &number : numbers)
        EXPECT_GT(number.integer(QStringLiteral("seq")).value_or(0), backupsLastSeq);
    const qint64 lastSeq
        = restored->queryValue(QStringLiteral("select max(seq) from sync_outbox")).integer().value_or(0);
    EXPECT_GT(SyncOutbox::nextSeq(*restored), lastSeq);

    // The safety copy keeps everything the replaced file held.
    const std::vector<LocalBackupInfo> all = list();
    ASSERT_EQ(all.front().kind, LocalBackupKind::preRestore);
    std::shared_ptr<SqliteDatabase> safety
        = SqliteDatabase::openReadOnly(QDir(all.front().path).filePath(QStringLiteral("quorvel_offline.db")));
    EXPECT_EQ(itemIds(outboxOf(*safety)), itemIds(before));
    safety->close();

    // Restored again, the same backup takes nothing twice; the snapshot queued by the first restore
    // was not sent, so it is queued once more.
    restored.reset();
    runTask(service->restoreBackup(saved));
    std::vector<SqlRow> again = outboxOf(*runTask(LocalDatabase::open()));
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back().text(QStringLiteral("entity_id")), held);
    again.pop_back();
    EXPECT_EQ(itemIds(again), itemIds(after));
}

// Which of the restored data's QR tokens get their snapshot queued again: those that may answer
// otherwise on the server than the restored data would, and no others.
TEST_F(BackupTest, ARestoreQueuesAgainTheSnapshotsOfTheTokensThatMayDifferOnTheServer)
{
    const QString first = QString(32, u'a');
    const QString second = QString(32, u'b');
    const auto exec = [](const QString &sql) { runTask(LocalDatabase::open())->execute(sql); };
    const auto queueFirst = [&first] {
        std::shared_ptr<SqliteDatabase> db = runTask(LocalDatabase::open());
        OfflineReportVerification(nullptr, {})
            .queueSnapshot(*db, QStringLiteral("owner-1"), QStringLiteral("r1"), first);
    };
    struct Case
    {
        const char *name;
        std::function<void()> beforeTheBackup;
        std::function<void()> afterTheBackup;
        QStringList queued; // the tokens queued again
    };
    const std::vector<Case> cases = {
        {"nothing changed", {}, {}, {}},
        {"a waiting snapshot the backup holds too", queueFirst, {}, {}},
        {"an expense added", {},
            [&] {
                exec(QStringLiteral("insert into local_expenses (id, owner_id, amount, category, spent_at, created_at, "
                                    "updated_at) values ('e1', 'owner-1', 5, 'Tea', 'x', 'x', 'x')"));
            },
            {}},
        {"the patient deleted", {}, [&] { exec(QStringLiteral("delete from local_patients where id = 'p1'")); },
            {first}},
        {"the patient renamed, the snapshot sent", {},
            [&] { exec(QStringLiteral("update local_patients set full_name = 'Asha Menon' where id = 'p1'")); },
            {first}},
        {"results saved again, the snapshot sent", {},
            [&] { exec(QStringLiteral("update local_reports set result_entered_at = 'later' where id = 'r1'")); },
            {first}},
        {"the doctor renamed", {},
            [&] { exec(QStringLiteral("update local_doctors set name = 'Dr. Sen Gupta' where id = 'd1'")); }, {first}},
        // The delete sets the report's technician to none, and leaves its change time as it was.
        {"the technician deleted", {}, [&] { exec(QStringLiteral("delete from local_technicians where id = 't1'")); },
            {second}},
        {"the lab renamed", {}, [&] { exec(QStringLiteral("update local_lab_profile set lab_name = 'Lab Two'")); },
            {first, second}},
        {"a snapshot queued after the backup, the data as it was", {}, queueFirst, {first}},
        {"no live database", {},
            [&] {
                runTask(LocalDatabase::close());
                QFile::remove(livePath());
            },
            {first, second}},
        {"the channel switched off",
            [] { runTask(SyncOutbox::setChannelEnabled(QStringLiteral("report_verification"), false)); },
            [&] { exec(QStringLiteral("delete from local_patients where id = 'p1'")); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh(QStringLiteral("lab"));
        exec(QStringLiteral("insert into local_doctors (id, owner_id, name, created_at) values ('d1', 'owner-1', "
                            "'Dr. Sen', 'x')"));
        exec(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                            "doctor_id, created_at) values ('p1', 'owner-1', 1, 'Asha', 30, 'Female', 'd1', 'x'), "
                            "('p2', 'owner-1', 2, 'Ravi', 40, 'Male', null, 'x')"));
        exec(QStringLiteral("insert into local_technicians (id, owner_id, name, created_at) values ('t1', "
                            "'owner-1', 'Kiran', 'x')"));
        exec(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, technician_id, "
                            "created_at, updated_at, verification_token) values ('r1', 'owner-1', 'p1', 'CBC', "
                            "null, 'x', 'x', '%1'), ('r2', 'owner-1', 'p2', 'CBC', 't1', 'x', 'x', '%2')")
                 .arg(first, second));
        if (c.beforeTheBackup)
            c.beforeTheBackup();
        const QStringList backedUp = itemIds(outboxOf(*runTask(LocalDatabase::open())));
        const LocalBackupInfo saved = backUp();
        if (c.afterTheBackup)
            c.afterTheBackup();

        runTask(service->restoreBackup(saved));

        QStringList queued;
        for (const SqlRow &row : outboxOf(*runTask(LocalDatabase::open()))) {
            if (!backedUp.contains(row.text(QStringLiteral("item_id")).value_or(QString())))
                queued << row.text(QStringLiteral("entity_id")).value_or(QString());
        }
        QStringList expected;
        for (const QString &token : c.queued)
            expected << OfflineReportVerification::hashToken(token);
        EXPECT_EQ(queued, expected);
    }
}

// Which QR tokens the restored data does not hold a restore withdraws: those the restored data
// records it withdrew (its patient deleted), unless the replaced data records them too; never one
// it has no record of, whatever the times of the reports and the backups. The last restore of
// each case is the one looked at.
TEST_F(BackupTest, ARestoreWithdrawsTheTokensTheRestoredDataRecordsItWithdrew)
{
    const QString first = QString(32, u'a');
    const QString released = QString(32, u'c');
    const QString firstHash = OfflineReportVerification::hashToken(first);
    const QString withdrawal = QStringLiteral("-") + firstHash;
    SyncOutbox::setClockForTesting(&clock); // the items' times, to tell a fresh one from an old one
    struct ResetClock
    {
        ~ResetClock() { SyncOutbox::setClockForTesting(nullptr); }
    } resetClock;
    const auto exec = [](const QString &sql) { runTask(LocalDatabase::open())->execute(sql); };
    const auto sent = [&exec] { exec(QStringLiteral("delete from sync_outbox")); };
    const auto deleteFirstPatient = [] {
        runTask(LocalDatabase::open())->transaction([](SqlTransaction &txn) {
            OfflineReportVerification(nullptr, {})
                .withdrawForPatient(txn, QStringLiteral("owner-1"), QStringLiteral("p1"));
            txn.execute(QStringLiteral("delete from local_patients where id = 'p1'"));
            return 0;
        });
    };
    const auto dropRecord = [](const QString &file) {
        std::shared_ptr<SqliteDatabase> db = SqliteDatabase::open(file);
        db->execute(QStringLiteral("drop table local_withdrawn_tokens"));
        db->close();
    };
    // The patient deleted after the older backup and a backup made then; the older one restored,
    // its snapshot of the token queued (and, with `send`, sent); then the later backup is.
    const auto goBack = [&](bool send) {
        return [&, send](const LocalBackupInfo &older) {
            deleteFirstPatient();
            if (send)
                sent();
            const LocalBackupInfo later = backUp();
            runTask(service->restoreBackup(older));
            if (send)
                sent();
            clock.advance(1min);
            return later;
        };
    };
    struct Case
    {
        const char *name;
        bool tokenAtTheBackup; // whether the first report had its token when the older backup was made
        bool channelOn;
        std::function<LocalBackupInfo(const LocalBackupInfo &older)> afterTheBackup; // yields the one restored
        QStringList queued; // the verification items after the restore: "-" a withdrawal, "+" a snapshot
    };
    const std::vector<Case> cases = {
        {"a deleted patient's report verifying again, then a backup holding them deleted restored", true, true,
            goBack(true), {withdrawal}},
        {"the same with the withdrawal and the snapshot still waiting", true, true, goBack(false), {withdrawal}},
        {"the same with the channel switched off", true, false, goBack(true), {}},
        {"the same over live data whose record could not be made", true, true,
            [&](const LocalBackupInfo &older) {
                const LocalBackupInfo later = goBack(true)(older);
                runTask(LocalDatabase::close());
                dropRecord(livePath());
                LocalDatabase::setTestHooks({{}, {}, [](SqliteDatabase &db) {
                                                 db.setStatementHookForTesting([](const QString &sql) {
                                                     if (sql.contains(QLatin1String("local_withdrawn_tokens")))
                                                         throw SqlError(13, QStringLiteral("disk full"), sql);
                                                 });
                                             }});
                return later;
            },
            {withdrawal}},
        {"the later backup made by an older build, which kept no record", true, true,
            [&](const LocalBackupInfo &older) {
                const LocalBackupInfo later = goBack(true)(older);
                dropRecord(QDir(later.path).filePath(QStringLiteral("quorvel_offline.db")));
                resealManifest(later.path);
                return later;
            },
            {}},
        {"the later backup restored where there is no live data: what it withdrew is withdrawn again", true, true,
            [&](const LocalBackupInfo &older) {
                const LocalBackupInfo later = goBack(true)(older);
                runTask(LocalDatabase::close());
                for (const char *suffix : {"", "-wal", "-shm"})
                    QFile::remove(livePath() + QLatin1String(suffix));
                return later;
            },
            {QStringLiteral("+") + OfflineReportVerification::hashToken(QString(32, u'b')), withdrawal}},
        {"the later backup restored over itself: the token is withdrawn already", true, true,
            [&](const LocalBackupInfo &older) {
                const LocalBackupInfo later = goBack(true)(older);
                runTask(service->restoreBackup(later));
                sent();
                return later;
            },
            {}},
        {"the patient deleted after the backup, then the backup restored: it never knew of the deletion", true, true,
            [&](const LocalBackupInfo &older) {
                deleteFirstPatient();
                sent();
                return older;
            },
            {QStringLiteral("+") + firstHash}},
        {"a report released after the backup", true, true,
            [&](const LocalBackupInfo &older) {
                clock.advance(1h);
                exec(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, created_at, "
                                    "updated_at, verification_token) values ('r3', 'owner-1', 'p2', 'Lipids', '%1', "
                                    "'%1', '%2')")
                         .arg(toIsoUtc(clock.now()), released));
                return older;
            },
            {}},
        {"a report the backup holds released after it", false, true,
            [&](const LocalBackupInfo &older) {
                exec(QStringLiteral("update local_reports set verification_token = '%1' where id = 'r1'").arg(first));
                return older;
            },
            {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh(QStringLiteral("lab"));
        if (!c.channelOn)
            runTask(SyncOutbox::setChannelEnabled(QStringLiteral("report_verification"), false));
        exec(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                            "created_at) values ('p1', 'owner-1', 1, 'Asha', 30, 'Female', 'x'), ('p2', 'owner-1', "
                            "2, 'Ravi', 40, 'Male', 'x')"));
        exec(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, created_at, updated_at, "
                            "verification_token) values ('r1', 'owner-1', 'p1', 'CBC', 'x', 'x', %1), ('r2', "
                            "'owner-1', 'p2', 'CBC', 'x', 'x', '%2')")
                 .arg(c.tokenAtTheBackup ? QStringLiteral("'%1'").arg(first) : QStringLiteral("null"),
                     QString(32, u'b')));
        const LocalBackupInfo older = backUp();
        const LocalBackupInfo chosen = c.afterTheBackup(older);
        std::vector<SqlRow> before;
        if (QFileInfo::exists(livePath()))
            before = outboxOf(*runTask(LocalDatabase::open()));
        const int requestsBefore = syncRequests;

        runTask(service->restoreBackup(chosen));
        LocalDatabase::setTestHooks({});

        QStringList queued;
        for (const SqlRow &row : outboxOf(*runTask(LocalDatabase::open()))) {
            queued << (row.text(QStringLiteral("op")) == QStringLiteral("delete") ? QStringLiteral("-")
                                                                                  : QStringLiteral("+"))
                    + row.text(QStringLiteral("entity_id")).value_or(QString());
            // Fresh, not an older item of the token, which the server would find stale.
            EXPECT_EQ(row.text(QStringLiteral("client_ts")), toIsoUtc(clock.now()));
            for (const SqlRow &old : before)
                EXPECT_NE(old.text(QStringLiteral("item_id")), row.text(QStringLiteral("item_id")));
        }
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(syncRequests - requestsBefore, c.queued.isEmpty() ? 0 : 1) << "an early sync run when it queued";
    }
}

TEST_F(BackupTest, ABackupOlderThanTheOutboxIsBroughtUpToDateToTakeWhatIsCarriedOn)
{
    seedLive(QStringLiteral("now"));
    queue(*runTask(LocalDatabase::open()),
        {QStringLiteral("entry"), QStringLiteral("audit"), QStringLiteral("audit_event"), QStringLiteral("e1"),
            QStringLiteral("event")});
    // A copy made before an upgrade from version 3, which had neither outbox nor tokens.
    const QString folder = QDir(backupsDir()).filePath(QStringLiteral("pre_migration_v3_20250101_000000"));
    QDir().mkpath(folder);
    {
        std::shared_ptr<SqliteDatabase> old
            = SqliteDatabase::open(QDir(folder).filePath(QStringLiteral("quorvel_offline.db")));
        SqlBatch batch;
        LocalDatabase::addV1Tables(batch);
        LocalDatabase::addV2Tables(batch);
        LocalDatabase::addV3Tables(batch);
        old->applyBatch(batch);
        old->execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, "
                                    "created_at) values ('owner-1', 'Old Lab', 'Owner', 'lab@example.com', ?)"),
            {toIsoUtc(clock.now())});
        old->setUserVersion(3);
        old->close();
    }

    runTask(service->restoreBackup(named(QStringLiteral("pre_migration_v3_20250101_000000"))));

    std::shared_ptr<SqliteDatabase> restored = runTask(LocalDatabase::open());
    EXPECT_EQ(restored->userVersion(), LocalDatabase::kSchemaVersion);
    EXPECT_EQ(restored->queryValue(QStringLiteral("select lab_name from local_lab_profile")).text(),
        QStringLiteral("Old Lab"));
    EXPECT_EQ(itemIds(outboxOf(*restored)), QStringList {QStringLiteral("entry")});
    EXPECT_EQ(restored->integrityCheck(), QStringList(QStringLiteral("ok")));
}

TEST_F(BackupTest, APathHandedInWithABackupIsNeverUsed)
{
    seedLive(QStringLiteral("x"));
    QTemporaryDir elsewhere;
    writeFile(QDir(elsewhere.path()).filePath(QStringLiteral("20250301_091502/quorvel_offline.db")), "evil");
    LocalBackupInfo outside = named(QStringLiteral("20250301_091502"));
    outside.path = QDir(elsewhere.path()).filePath(QStringLiteral("20250301_091502"));
    EXPECT_EQ(failureOf(service->verifyBackup(outside)), QStringLiteral("This backup has no saved database file."));
    EXPECT_EQ(failureOf(service->restoreBackup(named(QStringLiteral("pre_x/../../20250301_091502")))),
        QStringLiteral("This backup has no saved database file."));
}

// ---- leaving offline mode -----------------------------------------------------------------------

TEST_F(BackupTest, LeavingOfflineModeKeepsAVerifiedCopyThenRemovesTheLiveFiles)
{
    seedLive(QStringLiteral("leaving"));
    writeFile(supportFile(QStringLiteral("branding/logo.png")), "logo");
    writeFile(supportFile(QStringLiteral("branding/sig.png")), "sig");
    QTemporaryDir usb;
    runTask(service->setSecondaryDirectory(usb.path()));

    const LocalBackupInfo copy = runTask(service->saveCopyBeforeOnlineSwitch());
    EXPECT_EQ(copy.kind, LocalBackupKind::preOnlineSwitch);
    EXPECT_TRUE(copy.folderName.startsWith(QStringLiteral("pre_online_switch_")));
    writeFile(supportFile(QStringLiteral("branding/sig.png")), "a longer signature"); // changed since the copy
    writeFile(supportFile(QStringLiteral("branding/new.png")), "new");

    EXPECT_TRUE(runTask(service->removeLiveDatabaseAfterOnlineSwitch()));
    EXPECT_FALSE(QFileInfo::exists(livePath()));
    EXPECT_THROW(runTask(LocalDatabase::open()), LocalDatabaseError); // no empty database for a late caller
    EXPECT_FALSE(QFileInfo::exists(livePath()));

    writeFile(supportFile(QStringLiteral("backup_settings.json")), R"({"secondaryDir":"/old"})");
    EXPECT_FALSE(runTask(service->removeLabLeftoversAfterLogout(copy)));
    EXPECT_FALSE(QFileInfo::exists(supportFile(QStringLiteral("backup_settings.json"))));
    EXPECT_EQ(runTask(service->getSecondaryDirectory()), std::nullopt);
    EXPECT_EQ(JsonPreferencesStore().getString(kSecondaryDirKey), QString());
    EXPECT_EQ(QDir(supportFile(QStringLiteral("branding"))).entryList(QDir::Files),
        QStringList({QStringLiteral("new.png"), QStringLiteral("sig.png")}));
}

// Starting a file manager is not enough: one that answers with an error (xdg-open finding no file
// manager on this desktop) or that is not there showed nothing, and the caller is told so.
TEST_F(BackupTest, OpeningAFolderSaysWhetherAFileManagerShowedIt)
{
    const struct
    {
        const char *program;
        bool shown;
    } cases[] = {{"true", true}, {"false", false}, {"/nonexistent/file-manager", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        LocalBackupService::Dependencies deps;
        deps.clock = &clock;
        deps.fileManager = QString::fromUtf8(c.program);
        auto own = std::make_shared<LocalBackupService>(std::move(deps));
        EXPECT_EQ(runTask(own->openFolder(backupsDir())), c.shown);
    }
}

TEST_F(BackupTest, TheFileManagerGetsThePathAsItsOnlyArgument)
{
    const QString path = QStringLiteral("/tmp/a folder; rm -rf ~");
    runTask(service->openFolder(path));
    ASSERT_EQ(startedPrograms.size(), 1);
    EXPECT_TRUE(startedPrograms.first().endsWith(QStringLiteral("|") + QDir::toNativeSeparators(path)));
}
