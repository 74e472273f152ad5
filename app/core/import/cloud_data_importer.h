#pragma once

// Copies a lab's online records into the local database once, when a PC is set up for offline
// mode: fifteen backend tables read by owner in pages, the staff signatures into branding files,
// everything written and checked in one transaction. An import either leaves the owner's complete
// data on this PC (with a completion mark) or nothing of it.

#include "core/async/clock.h"
#include "core/database/sql_value.h"
#include "core/utils/errors.h"
#include "core/utils/json.h"

#include <QString>
#include <QStringList>

#include <QDateTime>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quorvel {

class BackendClient;
class LocalDatabaseAccess;
class LocalFileStorage;
class SqliteDatabase;
class SqlExecutor;

struct CloudImportResult
{
    QStringList warnings; // one per signature image that could not be downloaded
};

class CloudImportException : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

class CloudDataImporter
{
public:
    static constexpr int kPageSize = 1000;
    static constexpr int kAuditLimit = 5000;
    static constexpr int kWriteBatch = 500;
    static constexpr const char *kBrandingBucket = "lab-branding";

    using Progress = std::function<void(const QString &)>;

    // How a backend value becomes a local one.
    enum class Conversion {
        asIs,
        owner,
        text,
        real,
        realOrNone,
        whole,
        flag,
        flagOrNone,
        time,
        timeOrNone,
        jsonOrNone,
        jsonOrEmptyList,
        signature
    };

    struct Column
    {
        const char *local;
        const char *remote;
        Conversion conversion;
    };

    struct Table
    {
        const char *progress; // reported before this table's download; null: same as the one before
        const char *remote;
        const char *local;
        std::vector<Column> columns;
        bool newestFirst = false;
        std::optional<int> limit;
    };

    // The fifteen tables in the order of download and of writing.
    static const std::vector<Table> &tables();

    // Downloaded rows, one list per entry of tables(), and the local signature files by row id.
    struct Download
    {
        std::vector<Json> rows;
        std::map<QString, QString> signaturePaths;
    };

    struct Dependencies
    {
        std::shared_ptr<LocalDatabaseAccess> database; // none: the shared local database
        std::shared_ptr<LocalFileStorage> files; // none: the branding folder
        Clock *clock = nullptr; // none: the system clock
    };

    CloudDataImporter(std::shared_ptr<BackendClient> client, QString ownerId);
    CloudDataImporter(std::shared_ptr<BackendClient> client, QString ownerId, Dependencies dependencies);

    QCoro::Task<CloudImportResult> importAll(Progress progress);

    // Writes `download` for `ownerId` in one transaction, checks the counts before committing and
    // marks the owner's import complete; yields the written counts per local table. Throws
    // CloudImportException for a count that differs; any failure leaves nothing written.
    static std::vector<std::pair<QString, qint64>> writeAll(
        SqliteDatabase &db, const QString &ownerId, const Download &download, const QDateTime &now);

    // The owner's rows in the tables that mean local work (patients, reports, invoices,
    // expenses), and whether an earlier import of this owner finished.
    static bool ownerHasLocalWork(SqlExecutor &db, const QString &ownerId);
    static bool importCompleted(SqlExecutor &db, const QString &ownerId);
    static QString completionKey(const QString &ownerId);

    static SqlValue convert(const Json &value, Conversion conversion, const QDateTime &now);

private:
    QCoro::Task<CloudImportResult> run(std::shared_ptr<SqliteDatabase> db, Progress progress);
    QCoro::Task<Json> fetchAll(Table table);
    QCoro::Task<> downloadSignatures(const Json &rows, QString tag, std::map<QString, QString> &paths);
    QCoro::Task<> removeUnreferencedFiles(std::shared_ptr<SqliteDatabase> db);
    void report(const Progress &progress, const QString &text) const;

    std::shared_ptr<BackendClient> m_client;
    QString m_ownerId;
    Dependencies m_deps;
    QStringList m_warnings;
    QStringList m_madeFiles;
};

} // namespace quorvel
