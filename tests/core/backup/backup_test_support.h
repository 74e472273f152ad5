#pragma once

// A live database with a lab and a marker value, and a backup service over a fake clock, in the
// test's own application-support folder.

#include "core/backup/local_backup_service.h"
#include "core/database/local_database.h"
#include "core/storage/preferences_store.h"
#include "core/utils/date_time.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace quorvel::test {

class BackupTest : public AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        LocalDatabase::reinstate();
        LocalBackupService::Dependencies deps;
        deps.clock = &clock;
        deps.pcOwnerId = [this] { return pcOwner; };
        deps.faultHook = [this](const QString &step) {
            if (faultHook)
                faultHook(step);
        };
        deps.startProgram = [this](const QString &program, const QStringList &arguments) {
            startedPrograms.append(program + QLatin1Char('|') + arguments.join(QLatin1Char('|')));
            return fileManagerStarts;
        };
        deps.preferences = preferences;
        deps.requestSync = [this] { ++syncRequests; };
        service = std::make_shared<LocalBackupService>(std::move(deps));
    }

    void TearDown() override
    {
        runTask(LocalDatabase::close());
        LocalDatabase::reinstate();
        AppSupportTest::TearDown();
    }

    QString livePath() const { return supportFile(LocalDatabase::fileName()); }
    QString backupsDir() const { return supportFile(QStringLiteral("backups")); }

    // The live database with the lab of `owner` and `marker` stored under the key "marker".
    void seedLive(const QString &marker, const QString &owner = QStringLiteral("owner-1"))
    {
        std::shared_ptr<SqliteDatabase> db = runTask(LocalDatabase::open());
        db->execute(QStringLiteral("insert or replace into local_lab_profile (owner_id, lab_name, owner_name, email, "
                                   "created_at) values (?, 'Lab', 'Owner', 'lab@example.com', ?)"),
            {owner, toIsoUtc(clock.now())});
        setMarker(marker);
    }

    // A table's next case: no live database, no backups, then a live one seeded as seedLive does.
    void startAfresh(const QString &marker)
    {
        runTask(LocalDatabase::close());
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(livePath() + QLatin1String(suffix));
        QDir(backupsDir()).removeRecursively();
        seedLive(marker);
    }

    void setMarker(const QString &marker)
    {
        std::shared_ptr<SqliteDatabase> db = runTask(LocalDatabase::open());
        db->execute(QStringLiteral("insert or replace into sync_state (key, value, updated_at) values ('marker', ?, "
                                   "'2025-01-01T00:00:00.000Z')"),
            {marker});
    }

    QString liveMarker()
    {
        std::shared_ptr<SqliteDatabase> db = runTask(LocalDatabase::open());
        return db->queryValue(QStringLiteral("select value from sync_state where key = 'marker'"))
            .text()
            .value_or(QString());
    }

    LocalBackupInfo backUp(LocalBackupKind kind = LocalBackupKind::manual)
    {
        LocalBackupInfo info = runTask(service->createBackup(kind));
        clock.advance(std::chrono::seconds(1)); // every backup its own stamp
        return info;
    }

    std::vector<LocalBackupInfo> list() { return runTask(service->listBackups()); }

    QStringList folderNames()
    {
        QStringList names;
        for (const LocalBackupInfo &info : list())
            names.append(info.folderName);
        return names;
    }

    // The failure message of `task`, or empty when it succeeded.
    template<typename T>
    QString failureOf(QCoro::Task<T> task)
    {
        try {
            runTask(std::move(task));
        } catch (const LocalBackupException &e) {
            return e.message();
        } catch (const std::exception &e) {
            return QStringLiteral("other: ") + QString::fromUtf8(e.what());
        }
        return {};
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    FakeClock clock {QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2), Qt::UTC)};
    int syncRequests = 0; // early sync runs the service asked for
    std::optional<QString> pcOwner = QStringLiteral("owner-1");
    std::function<void(const QString &)> faultHook;
    QStringList startedPrograms;
    bool fileManagerStarts = true;
    std::shared_ptr<PreferencesStore> preferences = std::make_shared<JsonPreferencesStore>();
    std::shared_ptr<LocalBackupService> service;
};

} // namespace quorvel::test
