#pragma once

// The one local SQLite database of offline mode: `quorvel_offline.db` in the application-support
// folder, schema version 5. Opened once per process and shared by every caller; concurrent
// first callers share one pending open, and a failed open is forgotten so the next call
// retries. The blocking work of an open (connecting, the safety copy, the schema steps) runs on
// a worker thread so the UI keeps drawing during a long upgrade.

#include "core/database/sqlite_database.h"
#include "core/di/app_container.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

// A failed open of the local database, with a message that says what is wrong with the file.
class LocalDatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class LocalDatabase
{
public:
    static constexpr int kSchemaVersion = 5;

    static QString fileName() { return QStringLiteral("quorvel_offline.db"); }
    // The database file's full path in the application-support folder.
    static QString filePath();

    // The shared open database. Opens the file on first use, creating or upgrading its schema.
    static QCoro::Task<std::shared_ptr<SqliteDatabase>> open();

    // Waits for a pending open (ignoring its error), then closes and forgets the shared
    // database, so the next open runs afresh (the pre-migration check included). Never fails.
    static QCoro::Task<> close();

    // Closes the shared database like close() and then refuses every open, with a
    // LocalDatabaseError, until reinstate(): while the file is copied, replaced or removed, a
    // late caller must neither read a half-copied file nor create a new empty one in its place.
    static QCoro::Task<> retire();
    static void reinstate();
    static bool isRetired();

    // The statements that build a new file at version 5, in order (36 of them).
    static void createSchema(SqlBatch &batch);
    // The statements that bring a file from `oldVersion` (1 to 4) to version 5, in order.
    // Reads the file's tables through `executor` so that a column an older build already
    // added is not added twice.
    static void upgradeSchema(SqlBatch &batch, SqlExecutor &executor, int oldVersion);
    // Options that open a file at the current version, bringing an older one up to it.
    static SqliteDatabase::OpenOptions currentSchemaOptions();
    // The report tokens the data withdrew, one row each (the token's hash and the owner's id),
    // written with the patient's deletion that withdrew them: what a restore reads to tell a
    // report the restored data had and deleted from one it never knew (OutboxCarry). A build that
    // does not know the table neither needs nor reads it, so it comes without a new version: added
    // ("if not exists") to a file at version 5 on every open and to a restored copy, and a file
    // that holds it still opens and restores in an older build.
    static constexpr const char *kWithdrawnTokensTable = "local_withdrawn_tokens";
    static void addWithdrawnTokens(SqlBatch &batch);
    static void addV1Tables(SqlBatch &batch);
    static void addV2Tables(SqlBatch &batch);
    static void addV3Tables(SqlBatch &batch);
    static void addV4Tables(SqlBatch &batch);

    // Copies the file, consistently, into backups/pre_migration_v<version>_<UTC stamp> of the
    // application-support folder before an upgrade. Never fails: a failure is logged as
    // non-fatal and the upgrade goes on. Yields the folder, or empty on failure.
    static QString backupBeforeMigration(SqliteDatabase &db, int version, const QString &supportDir);

    // Tests: runs inside every open, on the UI thread before the worker starts (may wait or
    // throw), and on the connection right after its settings, before any schema step.
    struct TestHooks
    {
        std::function<QCoro::Task<>()> beforeOpen;
        std::function<void(SqliteDatabase::OpenOptions &)> adjustOptions;
        std::function<void(SqliteDatabase &)> afterConnect;
    };
    static void setTestHooks(TestHooks hooks);
};

// The shared local database as features reach it through the container, so that a test can put
// a failing or prepared database in its place. The default opens LocalDatabase.
class LocalDatabaseAccess
{
public:
    virtual ~LocalDatabaseAccess() = default;
    virtual QCoro::Task<std::shared_ptr<SqliteDatabase>> open() { return LocalDatabase::open(); }
};

extern const Provider<LocalDatabaseAccess> localDatabaseProvider;

} // namespace quorvel
