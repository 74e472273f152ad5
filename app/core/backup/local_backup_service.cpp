#include "core/backup/local_backup_service.h"

#include "core/backup/backup_manifest.h"
#include "core/backup/outbox_carry.h"

#include "core/async/completion.h"
#include "core/async/on_worker.h"
#include "core/async/shared_task.h"

#include "core/auth/offline_owner.h"
#include "core/config/app_paths.h"
#include "core/database/database_files.h"
#include "core/database/local_database.h"
#include "core/database/sqlite_database.h"
#include "core/di/clock_provider.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/storage/preferences_store.h"
#include "core/sync/sync_scheduler.h"
#include "core/sync/sync_service.h"
#include "core/utils/date_time.h"
#include "core/utils/durable_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#ifdef QUORVEL_HAVE_LIBCRYPTO
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

namespace quorvel {

namespace {

const QString kNoData = QStringLiteral("There is no data on this device to back up yet.");
const QString kCreateFailed = QStringLiteral("Unable to create a backup right now. Please try again.");
const QString kNoDatabaseFile = QStringLiteral("This backup has no saved database file.");
const QString kChecksumMismatch
    = QStringLiteral("This backup is damaged (its checksum does not match) and was not restored.");
const QString kManifestUnreadable
    = QStringLiteral("This backup's information file is unreadable and it was not restored.");
const QString kCannotOpen = QStringLiteral("This backup could not be opened and appears to be damaged.");
const QString kIntegrityFailed = QStringLiteral("This backup failed its integrity check and was not restored.");
const QString kNewerVersion
    = QStringLiteral("This backup was made by a newer version of Quorvel. Update Quorvel first, then restore it.");
const QString kDifferentLab = QStringLiteral(
    "This backup belongs to a different lab account than the one on this device, so it was not restored.");
const QString kOwnerUnknown
    = QStringLiteral("This backup does not show which lab account it belongs to, so it was not restored.");
const QString kSafetyCopyFailed
    = QStringLiteral("Could not save a safety copy of your current data first, so nothing was restored.");
const QString kRestoreFailed
    = QStringLiteral("Unable to restore this backup right now. Your current data was not changed.");
const QString kImagesNotRestored
    = QStringLiteral("Your data was restored, but the lab's logo and signature images could not be copied back.");
const QString kSecondaryCopyFailed
    = QStringLiteral("The backup was saved, but copying it to your second backup folder failed.");
const QString kFolderMissing = QStringLiteral("That folder does not exist. Create it first, then try again.");
const QString kFolderNotWritable = QStringLiteral("Quorvel cannot write to that folder. Choose a different one.");

const QString kDatabaseFile = QStringLiteral("quorvel_offline.db");
const QString kManifestFile = QStringLiteral("manifest.json");
const QString kBrandingFolder = QStringLiteral("branding");
// Where the second folder was kept before the preferences held it; read once, then removed.
const QString kLegacySettingsFile = QStringLiteral("backup_settings.json");
// The second folder in the preferences; empty text for none.
const QString kSecondaryDirKey = QStringLiteral("quorvel_backup_secondary_dir");
const QString kSecondaryPrefix = QStringLiteral("Quorvel_Backup_");
// Names that never parse as a backup's, so a half-made folder is never listed.
const QString kStagingPrefix = QStringLiteral(".partial_");
const QString kRestoreTemp = QStringLiteral(".restore_tmp");

void log(const QString &message)
{
    StartupDiagnostics::log(QStringLiteral("LocalBackupService: ") + message);
}

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

void rethrowIfSimulatedCrash(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SimulatedCrash &) {
        throw;
    } catch (...) { }
}

QString prefixOf(LocalBackupKind kind)
{
    switch (kind) {
    case LocalBackupKind::preRestore:
        return QStringLiteral("pre_restore_");
    case LocalBackupKind::preOnlineSwitch:
        return QStringLiteral("pre_online_switch_");
    case LocalBackupKind::manual:
    case LocalBackupKind::automatic:
    case LocalBackupKind::preMigration:
        break;
    }
    return {};
}

bool allDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

#ifdef QUORVEL_HAVE_LIBCRYPTO
// Gives up the calling thread's OpenSSL state once a checksum is done. The checksums run on pool
// threads, which Qt lets end on their own: at the process's exit OpenSSL frees the state of every
// thread it knows, and a pool thread still ending then frees its own a second time, a heap
// corruption that aborts the exit.
struct OpenSslThreadState
{
    OpenSslThreadState() = default;
    OpenSslThreadState(const OpenSslThreadState &) = delete;
    OpenSslThreadState &operator=(const OpenSslThreadState &) = delete;
    ~OpenSslThreadState() { OPENSSL_thread_stop(); }
};
#endif

QString sha256Hex(const QString &path)
{
#ifdef QUORVEL_HAVE_LIBCRYPTO
    const OpenSslThreadState released; // last to go, after the digest context
#endif
    DatabaseFiles::requireClosed(path, QStringLiteral("read for its checksum"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // Fed piece by piece: a large database is never read into memory whole.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
#ifdef QUORVEL_HAVE_LIBCRYPTO
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        fail(QStringLiteral("cannot start a checksum"));
#else
    QCryptographicHash hash(QCryptographicHash::Sha256);
#endif
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        if (read == 0)
            break;
#ifdef QUORVEL_HAVE_LIBCRYPTO
        if (EVP_DigestUpdate(context.get(), chunk.constData(), size_t(read)) != 1)
            fail(QStringLiteral("cannot compute a checksum of %1").arg(path));
#else
        hash.addData(QByteArrayView(chunk.constData(), read));
#endif
    }
#ifdef QUORVEL_HAVE_LIBCRYPTO
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        fail(QStringLiteral("cannot compute a checksum of %1").arg(path));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
#else
    return QString::fromLatin1(hash.result().toHex());
#endif
}

void copyFileReplacing(const QString &from, const QString &to)
{
    if (QFile::exists(to) && !QFile::remove(to))
        fail(QStringLiteral("cannot replace %1").arg(to));
    QFile source(from);
    if (!source.copy(to))
        fail(QStringLiteral("cannot copy %1 to %2: %3").arg(from, to, source.errorString()));
}

// The files lying directly in `folder` (sub-folders are not part of a backup's images).
QFileInfoList filesIn(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void copyFilesFlat(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        fail(QStringLiteral("cannot create the folder %1").arg(to));
    for (const QFileInfo &file : filesIn(from))
        copyFileReplacing(file.absoluteFilePath(), QDir(to).filePath(file.fileName()));
}

void flushOrFail(const QString &path)
{
    if (!flushFileToDisk(path))
        fail(QStringLiteral("cannot write %1 to the disk").arg(path));
}

void writeOrFail(const QString &path, const QByteArray &bytes)
{
    if (const std::optional<QString> failure = writeFileDurably(path, bytes))
        fail(QStringLiteral("cannot write %1: %2").arg(path, *failure));
}

// The staging folders of backups that were cut short.
void clearLeftovers(const QString &backups)
{
    QDir dir(backups);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(kStagingPrefix)) {
            QDir(dir.filePath(name)).removeRecursively();
        }
    }
}

std::vector<LocalBackupInfo> listIn(const QString &backups)
{
    const QDir dir(backups);
    if (!dir.exists() || !dir.isReadable())
        fail(QStringLiteral("cannot read the backups folder %1").arg(backups));
    std::vector<LocalBackupInfo> result;
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::optional<QDateTime> time = LocalBackupService::parseFolderName(entry.fileName());
        if (!time || !QFileInfo(QDir(entry.absoluteFilePath()).filePath(kDatabaseFile)).isFile())
            continue;
        LocalBackupInfo info;
        info.folderName = entry.fileName();
        info.createdAt = *time;
        info.path = entry.absoluteFilePath();
        info.kind = LocalBackupService::kindOf(info.path);
        result.push_back(info);
    }
    std::sort(result.begin(), result.end(), [](const LocalBackupInfo &a, const LocalBackupInfo &b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt > b.createdAt;
        return a.folderName > b.folderName;
    });
    return result;
}

// A backup folder's manifest.json as found on disk.
struct ManifestFile
{
    bool exists = false;
    std::optional<BackupManifest> manifest; // none when the file cannot be read or decoded
};

ManifestFile readManifest(const QString &folder)
{
    ManifestFile found;
    QFile file(QDir(folder).filePath(kManifestFile));
    found.exists = file.exists();
    if (found.exists && file.open(QIODevice::ReadOnly))
        found.manifest = parseBackupManifest(file.readAll());
    return found;
}

// The second folder an old backup_settings.json names ("" for none), kept in `preferences` and
// the file then removed; none when there is no such file, or it cannot be read this time. A file
// that is not what that version wrote counts as naming none.
std::optional<QString> takeUpLegacySettings(PreferencesStore &preferences)
{
    const QString path = AppPaths::applicationSupportFile(kLegacySettingsFile);
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("the old backup settings cannot be read (will retry): ") + file.errorString());
        return std::nullopt;
    }
    const nlohmann::json json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    file.close();
    const bool damaged = !json.is_object();
    QString secondary;
    if (damaged)
        log(QStringLiteral("the old backup settings file is damaged and was ignored"));
    else if (json.contains("secondaryDir") && json["secondaryDir"].is_string())
        secondary = QString::fromStdString(json["secondaryDir"].get<std::string>()).trimmed();
    try {
        preferences.setString(kSecondaryDirKey, secondary);
    } catch (const PreferencesError &e) {
        // This run still uses what the file says; the next read tries again.
        log(QStringLiteral("the old backup settings could not be moved to the preferences (will retry): ")
            + QString::fromUtf8(e.what()));
        return secondary;
    }
    if (!QFile::remove(path))
        log(QStringLiteral("the old backup settings file could not be removed (non-fatal): ") + path);
    else if (!damaged)
        log(QStringLiteral("the backup settings moved to the preferences"));
    return secondary;
}

// Deletes the live database's side files once nothing of the live database is left in them: a
// leftover journal or log is first folded into (or rolled back from) the file it belongs to,
// so that dropping it can never damage that file, and it can never be applied to another one.
void settleSideFiles(const QString &live)
{
    const bool pending
        = QFileInfo::exists(live + QStringLiteral("-wal")) || QFileInfo::exists(live + QStringLiteral("-journal"));
    if (pending && QFileInfo::exists(live)) {
        try {
            std::shared_ptr<SqliteDatabase> db = SqliteDatabase::open(live);
            db->execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
            db->queryValue(QStringLiteral("select count(*) from sqlite_master"));
            db->close();
        } catch (...) {
            // A file SQLite cannot read is being replaced anyway.
        }
    }
    DatabaseFiles::requireClosed(live, QStringLiteral("cleared of its side files"));
    for (const QString &path : DatabaseFiles::sideFiles(live)) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            fail(QStringLiteral("cannot delete %1").arg(path));
    }
}

// The restore's temporary file with any journal a cut-short restore left beside it: such a
// journal must never be rolled into the next copy made under that name.
void removeRestoreTemp(const QString &temp)
{
    QFile::remove(temp);
    for (const QString &path : DatabaseFiles::sideFiles(temp))
        QFile::remove(path);
}

// What a restore takes along into the restored copy, and the snapshots it queues afresh there
// (see OutboxCarry), written before the copy is swapped in, so the swap installs both or neither.
using Carried = OutboxCarry::Taken;

// A live file that cannot be read is being replaced, perhaps for that very reason: the restore
// goes on, its safety copy keeps whatever the file held, and every token of the restored data
// is queued again.
Carried carryWorldRecords(const QString &live, const QString &restored)
{
    std::vector<SqlRow> records;
    std::optional<QString> replaced;
    if (QFileInfo::exists(live)) {
        try {
            std::shared_ptr<SqliteDatabase> db = SqliteDatabase::open(live);
            db->execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
            records = OutboxCarry::worldRecords(*db);
            db->close();
            replaced = live;
        } catch (...) {
            log(QStringLiteral("the waiting items of the replaced data could not be read: ")
                + errorMessage(std::current_exception()));
        }
    }
    // A backup older than the outbox is brought to the current schema first, as its next open
    // would; the backup's own folder keeps the older file.
    SqliteDatabase::OpenOptions options = LocalDatabase::currentSchemaOptions();
    options.onConfigure = [](SqliteDatabase &db) { db.execute(QStringLiteral("PRAGMA busy_timeout = 5000")); };
    std::shared_ptr<SqliteDatabase> db = SqliteDatabase::open(restored, options);
    const Carried carried = OutboxCarry::takeAlong(*db, records, replaced, [](std::exception_ptr error) {
        log(QStringLiteral("the reports of the replaced data could not be compared: ") + errorMessage(error));
    });
    db->close();
    for (const QString &path : DatabaseFiles::sideFiles(restored)) {
        if (QFileInfo::exists(path))
            fail(QStringLiteral("%1 still has unsaved changes in %2").arg(restored, path));
    }
    flushOrFail(restored);
    return carried;
}

} // namespace

QString localBackupKindName(LocalBackupKind kind)
{
    switch (kind) {
    case LocalBackupKind::manual:
        return QStringLiteral("manual");
    case LocalBackupKind::automatic:
        return QStringLiteral("auto");
    case LocalBackupKind::preRestore:
        return QStringLiteral("preRestore");
    case LocalBackupKind::preMigration:
        return QStringLiteral("preMigration");
    case LocalBackupKind::preOnlineSwitch:
        return QStringLiteral("preOnlineSwitch");
    }
    return QStringLiteral("manual");
}

LocalBackupService::LocalBackupService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    if (!m_deps.preferences)
        m_deps.preferences = std::make_shared<JsonPreferencesStore>();
    m_tail.setValue();
}

std::optional<QDateTime> LocalBackupService::parseFolderName(const QString &name)
{
    if (name.size() < 15)
        return std::nullopt;
    const QStringView stamp = QStringView(name).right(15);
    if (stamp[8] != u'_')
        return std::nullopt;
    if (name.size() > 15 && !name.startsWith(QStringLiteral("pre_")))
        return std::nullopt;
    // Only the name itself: never a path that could lead out of the backups folder.
    if (name.contains(u'/') || name.contains(u'\\'))
        return std::nullopt;
    const QStringView parts[]
        = {stamp.mid(0, 4), stamp.mid(4, 2), stamp.mid(6, 2), stamp.mid(9, 2), stamp.mid(11, 2), stamp.mid(13, 2)};
    for (const QStringView part : parts) {
        if (!allDigits(part))
            return std::nullopt;
    }
    const QDate date(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
    const QTime time(parts[3].toInt(), parts[4].toInt(), parts[5].toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

LocalBackupKind LocalBackupService::kindOf(const QString &folderPath)
{
    const QString name = QFileInfo(folderPath).fileName();
    if (name.startsWith(QStringLiteral("pre_migration_")))
        return LocalBackupKind::preMigration;
    if (name.startsWith(QStringLiteral("pre_restore_")))
        return LocalBackupKind::preRestore;
    if (name.startsWith(QStringLiteral("pre_online_switch_")))
        return LocalBackupKind::preOnlineSwitch;
    const std::optional<BackupManifest> manifest = readManifest(folderPath).manifest;
    if (manifest && manifest->kind == localBackupKindName(LocalBackupKind::automatic))
        return LocalBackupKind::automatic;
    return LocalBackupKind::manual;
}

QByteArray LocalBackupService::manifestJson(LocalBackupKind kind, const QDateTime &createdAtUtc, int schemaVersion,
    const std::optional<QString> &ownerId, qint64 dbBytes, const QString &dbSha256)
{
    nlohmann::ordered_json json;
    json["v"] = 1;
    json["kind"] = localBackupKindName(kind).toStdString();
    json["createdAtUtc"]
        = (createdAtUtc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z')).toStdString();
    json["schemaVersion"] = schemaVersion;
    if (ownerId)
        json["ownerId"] = ownerId->toStdString();
    else
        json["ownerId"] = nullptr;
    json["dbBytes"] = dbBytes;
    json["dbSha256"] = dbSha256.toStdString();
    return QByteArray::fromStdString(json.dump());
}

void LocalBackupService::step(const QString &name)
{
    if (m_deps.faultHook)
        m_deps.faultHook(name);
}

QString LocalBackupService::backupsDirectory()
{
    const QString support = AppPaths::ensureApplicationSupportDir();
    if (support.isEmpty())
        fail(QStringLiteral("cannot create the application-support folder %1").arg(AppPaths::applicationSupportDir()));
    const QString backups = QDir(support).filePath(QStringLiteral("backups"));
    if (!QDir().mkpath(backups))
        fail(QStringLiteral("cannot create the backups folder %1").arg(backups));
    return backups;
}

QString LocalBackupService::resolveBackupFolder(const LocalBackupInfo &backup)
{
    if (!parseFolderName(backup.folderName))
        throw LocalBackupException(kNoDatabaseFile);
    return QDir(backupsDirectory()).filePath(backup.folderName);
}

template<typename T>
QCoro::Task<T> LocalBackupService::chained(std::function<QCoro::Task<T>()> operation)
{
    ++m_activeOperations;
    Completion<void> previous = m_tail;
    Completion<void> mine;
    m_tail = mine;
    co_await previous; // never fails: each operation completes its link whatever happens
    struct Leave
    {
        LocalBackupService *service;
        Completion<void> done;
        ~Leave()
        {
            --service->m_activeOperations;
            done.setValue();
        }
    } leave {this, mine};
    QCoro::Task<T> task = operation();
    if constexpr (std::is_void_v<T>)
        co_await std::move(task);
    else
        co_return co_await std::move(task);
}

QCoro::Task<LocalBackupInfo> LocalBackupService::createBackup(LocalBackupKind kind)
{
    return chained<LocalBackupInfo>([this, kind] { return createBackupNow(kind); });
}

QCoro::Task<LocalRestoreResult> LocalBackupService::restoreBackup(LocalBackupInfo backup)
{
    if (m_deps.sendWaitingItems) {
        QCoro::Task<> sending = m_deps.sendWaitingItems();
        co_await std::move(sending);
    }
    QCoro::Task<LocalRestoreResult> restoring
        = chained<LocalRestoreResult>([this, backup] { return restoreBackupNow(backup); });
    co_return co_await std::move(restoring);
}

QCoro::Task<std::vector<LocalBackupInfo>> LocalBackupService::listBackups()
{
    const QString backups = backupsDirectory();
    auto work = onWorker([backups] { return listIn(backups); });
    co_return co_await std::move(work);
}

QCoro::Task<> LocalBackupService::snapshotDatabase(QString supportDir, QString targetPath)
{
    const QString live = QDir(supportDir).filePath(kDatabaseFile);
    if (!QFileInfo::exists(live))
        throw LocalBackupException(kNoData);
    try {
        // The shared open brings an older file to the current schema and recovers an interrupted
        // write; the copy itself reads through a connection of its own, off the UI thread.
        auto opening = LocalDatabase::open();
        std::shared_ptr<SqliteDatabase> shared = co_await std::move(opening);
        Q_UNUSED(shared);
        step(QStringLiteral("vacuum"));
        auto work = onWorker([live, targetPath] {
            std::shared_ptr<SqliteDatabase> db = SqliteDatabase::open(live);
            db->execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
            db->vacuumInto(targetPath);
            db->close();
        });
        co_await std::move(work);
        co_return;
    } catch (...) {
        rethrowIfSimulatedCrash(std::current_exception());
        log(QStringLiteral("VACUUM INTO unavailable, using file copy: ") + errorMessage(std::current_exception()));
    }
    QFile::remove(targetPath);
    // A byte copy is consistent only of a file nobody writes: the shared database is closed and
    // every open refused until the copy is done.
    auto retiring = LocalDatabase::retire();
    co_await std::move(retiring);
    try {
        step(QStringLiteral("fileCopy"));
        auto work2 = onWorker([live, targetPath] {
            DatabaseFiles::requireClosed(live, QStringLiteral("copied byte by byte"));
            for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-journal")}) {
                if (QFileInfo::exists(live + suffix))
                    fail(QStringLiteral("the database still has unsaved changes in %1").arg(live + suffix));
            }
            QFile source(live);
            if (!source.copy(targetPath))
                fail(QStringLiteral("cannot copy %1: %2").arg(live, source.errorString()));
        });
        co_await std::move(work2);
    } catch (...) {
        rethrowIfSimulatedCrash(std::current_exception());
        LocalDatabase::reinstate();
        throw;
    }
    LocalDatabase::reinstate();
}

LocalBackupService::DbInfo LocalBackupService::inspectNow(const QString &path)
{
    DbInfo info;
    std::shared_ptr<SqliteDatabase> db = SqliteDatabase::openReadOnly(path);
    try {
        const QStringList findings = db->integrityCheck();
        info.integrityOk = !findings.isEmpty() && findings.first() == QStringLiteral("ok");
        info.schemaVersion = db->userVersion();
        try {
            info.ownerId = db->queryValue(QStringLiteral("select owner_id from local_lab_profile limit 1")).text();
        } catch (...) {
            info.ownerId.reset();
        }
    } catch (...) {
        db->close();
        throw;
    }
    db->close();
    return info;
}

QCoro::Task<LocalBackupService::DbInfo> LocalBackupService::inspectDatabase(QString path)
{
    auto work = onWorker([path] { return inspectNow(path); });
    co_return co_await std::move(work);
}

QCoro::Task<LocalBackupService::Examined> LocalBackupService::examine(QString path)
{
    auto work = onWorker([path] {
        // One after the other, never side by side: the checksum reads the file outside SQLite,
        // which must not happen while a connection of ours holds it.
        Examined result;
        try {
            result.sha256 = sha256Hex(path);
        } catch (...) {
            result.sha256.reset();
        }
        try {
            result.info = inspectNow(path);
        } catch (...) {
            result.info.reset();
        }
        return result;
    });
    co_return co_await std::move(work);
}

QCoro::Task<LocalBackupInfo> LocalBackupService::createBackupNow(LocalBackupKind kind, QString keepFolder)
{
    const QString support = AppPaths::ensureApplicationSupportDir();
    if (support.isEmpty())
        fail(QStringLiteral("cannot create the application-support folder %1").arg(AppPaths::applicationSupportDir()));
    const QString backups = backupsDirectory();
    clearLeftovers(backups);

    // Names are stamped to the second. A second backup within the same second takes the next free
    // second rather than replace the first: an earlier backup is never overwritten, and the one a
    // restore is copying from (its safety copy is made in that same second) stays as it is.
    QDateTime now = m_deps.clock->now().toUTC();
    QString name = prefixOf(kind) + now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    while (QFileInfo::exists(QDir(backups).filePath(name))) {
        now = now.addSecs(1);
        name = prefixOf(kind) + now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    }
    const QString folder = QDir(backups).filePath(name);
    const QString staging = QDir(backups).filePath(kStagingPrefix + name);
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging))
        fail(QStringLiteral("cannot create the backup folder %1").arg(staging));

    try {
        const QString db = QDir(staging).filePath(kDatabaseFile);
        step(QStringLiteral("snapshot"));
        auto snapshotting = snapshotDatabase(support, db);
        co_await std::move(snapshotting);

        step(QStringLiteral("branding"));
        const QString liveBranding = QDir(support).filePath(kBrandingFolder);
        const QString copiedBranding = QDir(staging).filePath(kBrandingFolder);
        if (QFileInfo(liveBranding).isDir()) {
            auto work = onWorker([liveBranding, copiedBranding] { copyFilesFlat(liveBranding, copiedBranding); });
            co_await std::move(work);
        }

        step(QStringLiteral("inspect"));
        auto examining = examine(db);
        const Examined examined = co_await std::move(examining);
        // Never report a copy saved that could not be restored.
        if (!examined.info || !examined.sha256)
            fail(QStringLiteral("the copy could not be read back"));
        if (!examined.info->integrityOk)
            fail(QStringLiteral("the copy failed its integrity check"));
        const DbInfo info = *examined.info;
        const QString digest = *examined.sha256;

        step(QStringLiteral("manifest"));
        const QByteArray manifest
            = manifestJson(kind, now, info.schemaVersion, info.ownerId, QFileInfo(db).size(), digest);
        auto work2 = onWorker([staging, db, copiedBranding, manifest] {
            writeOrFail(QDir(staging).filePath(kManifestFile), manifest);
            flushOrFail(db);
            for (const QFileInfo &image : filesIn(copiedBranding))
                flushOrFail(image.absoluteFilePath());
            if (QFileInfo(copiedBranding).isDir() && !flushFolderToDisk(copiedBranding))
                fail(QStringLiteral("cannot write %1 to the disk").arg(copiedBranding));
            if (!flushFolderToDisk(staging))
                fail(QStringLiteral("cannot write %1 to the disk").arg(staging));
        });
        co_await std::move(work2);

        // The backup appears under its name in one rename, complete.
        step(QStringLiteral("publish"));
        QDir dir(backups);
        if (!dir.rename(kStagingPrefix + name, name))
            fail(QStringLiteral("cannot move the backup into place at %1").arg(folder));
        if (!flushFolderToDisk(backups))
            fail(QStringLiteral("cannot write %1 to the disk").arg(backups));
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        rethrowIfSimulatedCrash(error);
        QDir(staging).removeRecursively();
        clearLeftovers(backups);
        log(QStringLiteral("backup FAILED: ") + errorMessage(error));
        try {
            std::rethrow_exception(error);
        } catch (const LocalBackupException &) {
            throw;
        } catch (...) {
            throw LocalBackupException(kCreateFailed);
        }
    }

    LocalBackupInfo result;
    result.folderName = name;
    result.createdAt = now;
    result.path = folder;
    result.kind = kind;

    try {
        auto reading = getSecondaryDirectory();
        const std::optional<QString> secondary = co_await std::move(reading);
        if (secondary) {
            const QString second = *secondary;
            const QString target = QDir(second).filePath(kSecondaryPrefix + name);
            auto work3 = onWorker([folder, second, target] {
                // An unplugged drive is not made again as a folder on this disk.
                if (!QFileInfo(second).isDir())
                    fail(QStringLiteral("the second backup folder %1 is missing").arg(second));
                if (!QDir().mkpath(target))
                    fail(QStringLiteral("cannot create %1").arg(target));
                QDirIterator it(
                    folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
                const QDir source(folder);
                while (it.hasNext()) {
                    const QFileInfo entry(it.next());
                    const QString copy = QDir(target).filePath(source.relativeFilePath(entry.absoluteFilePath()));
                    if (entry.isDir()) {
                        if (!QDir().mkpath(copy))
                            fail(QStringLiteral("cannot create %1").arg(copy));
                    } else {
                        QDir().mkpath(QFileInfo(copy).absolutePath());
                        copyFileReplacing(entry.absoluteFilePath(), copy);
                    }
                }
            });
            co_await std::move(work3);
        }
    } catch (...) {
        log(QStringLiteral("secondary copy failed: ") + errorMessage(std::current_exception()));
        result.warning = kSecondaryCopyFailed;
    }

    try {
        prune(keepFolder);
    } catch (...) {
        log(QStringLiteral("prune failed (non-fatal): ") + errorMessage(std::current_exception()));
    }
    co_return result;
}

void LocalBackupService::prune(const QString &keepFolder)
{
    const std::vector<LocalBackupInfo> all = listIn(backupsDirectory());
    const std::pair<LocalBackupKind, int> limits[]
        = {{LocalBackupKind::automatic, 7}, {LocalBackupKind::preRestore, 5}, {LocalBackupKind::preMigration, 3}};
    for (const auto &[kind, keep] : limits) {
        int seen = 0;
        for (const LocalBackupInfo &backup : all) {
            if (backup.kind != kind || ++seen <= keep)
                continue;
            // The backup a restore is about to copy from stays until the restore is done.
            if (backup.folderName == keepFolder)
                continue;
            QDir(backup.path).removeRecursively();
        }
    }
}

QCoro::Task<LocalBackupService::DbInfo> LocalBackupService::verifyFolder(QString folder)
{
    const QString db = QDir(folder).filePath(kDatabaseFile);
    if (!QFileInfo(db).isFile())
        throw LocalBackupException(kNoDatabaseFile);

    const ManifestFile manifest = readManifest(folder);
    if (manifest.exists && !manifest.manifest)
        throw LocalBackupException(kManifestUnreadable);
    const std::optional<QString> expected = manifest.manifest ? manifest.manifest->dbSha256 : std::nullopt;

    auto examining = examine(db);
    const Examined examined = co_await std::move(examining);
    if (expected) {
        if (!examined.sha256)
            throw LocalBackupException(kCannotOpen);
        if (*examined.sha256 != *expected)
            throw LocalBackupException(kChecksumMismatch);
    }
    if (!examined.info)
        throw LocalBackupException(kCannotOpen);
    const DbInfo info = *examined.info;
    if (!info.integrityOk)
        throw LocalBackupException(kIntegrityFailed);
    if (info.schemaVersion > kCurrentSchemaVersion)
        throw LocalBackupException(kNewerVersion);
    co_return info;
}

QCoro::Task<> LocalBackupService::verifyBackup(LocalBackupInfo backup)
{
    const QString folder = resolveBackupFolder(backup);
    auto verifying = verifyFolder(folder);
    co_await std::move(verifying);
}

QCoro::Task<LocalRestoreResult> LocalBackupService::restoreBackupNow(LocalBackupInfo backup)
{
    const QString folder = resolveBackupFolder(backup);
    // A sync run reads and writes the live file; it finishes before the file is swapped.
    if (m_deps.waitForSyncIdle) {
        QCoro::Task<> idle = m_deps.waitForSyncIdle();
        co_await std::move(idle);
    }

    step(QStringLiteral("verify"));
    auto verifying = verifyFolder(folder);
    const DbInfo chosen = co_await std::move(verifying);

    // Whose data the backup holds: its database's lab profile, else what its manifest names.
    const std::optional<BackupManifest> manifest = readManifest(folder).manifest;
    const std::optional<QString> manifestOwner = manifest ? manifest->ownerId : std::nullopt;
    if (chosen.ownerId && manifestOwner && *chosen.ownerId != *manifestOwner)
        throw LocalBackupException(kDifferentLab);
    const std::optional<QString> backupOwner = chosen.ownerId ? chosen.ownerId : manifestOwner;
    const std::optional<QString> pcOwner = m_deps.pcOwnerId ? m_deps.pcOwnerId() : std::nullopt;
    if (pcOwner) {
        if (!backupOwner)
            throw LocalBackupException(kOwnerUnknown);
        if (*backupOwner != *pcOwner)
            throw LocalBackupException(kDifferentLab);
    }

    const QString support = AppPaths::ensureApplicationSupportDir();
    if (support.isEmpty())
        fail(QStringLiteral("cannot create the application-support folder %1").arg(AppPaths::applicationSupportDir()));
    const QString live = QDir(support).filePath(kDatabaseFile);
    if (QFileInfo::exists(live)) {
        try {
            auto inspecting = inspectDatabase(live);
            const DbInfo current = co_await std::move(inspecting);
            if (current.ownerId && backupOwner && *current.ownerId != *backupOwner)
                throw LocalBackupException(kDifferentLab);
        } catch (const LocalBackupException &) {
            throw;
        } catch (...) {
            log(QStringLiteral("live database not inspectable before restore: ")
                + errorMessage(std::current_exception()));
        }
        try {
            step(QStringLiteral("safetyCopy"));
            auto creating = createBackupNow(LocalBackupKind::preRestore, backup.folderName);
            co_await std::move(creating);
        } catch (...) {
            rethrowIfSimulatedCrash(std::current_exception());
            log(QStringLiteral("pre-restore safety backup failed: ") + errorMessage(std::current_exception()));
            throw LocalBackupException(kSafetyCopyFailed);
        }
    }

    const QString temp = live + kRestoreTemp;
    const QString source = QDir(folder).filePath(kDatabaseFile);
    Carried carried;
    try {
        step(QStringLiteral("retire"));
        auto retiring = LocalDatabase::retire();
        co_await std::move(retiring);
        step(QStringLiteral("copy"));
        auto work = onWorker([source, temp] {
            removeRestoreTemp(temp);
            QFile file(source);
            if (!file.copy(temp))
                fail(QStringLiteral("cannot copy %1: %2").arg(source, file.errorString()));
            flushOrFail(temp);
        });
        co_await std::move(work);
        step(QStringLiteral("carry"));
        auto carrying = onWorker([live, temp] { return carryWorldRecords(live, temp); });
        carried = co_await std::move(carrying);
        step(QStringLiteral("sideFiles"));
        auto work2 = onWorker([live] { settleSideFiles(live); });
        co_await std::move(work2);
        step(QStringLiteral("swap"));
        auto work3 = onWorker([temp, live, support] {
            DatabaseFiles::requireClosed(live, QStringLiteral("replaced"));
            if (!replaceFile(temp, live))
                fail(QStringLiteral("cannot move %1 onto %2").arg(temp, live));
            flushFolderToDisk(support);
        });
        co_await std::move(work3);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        rethrowIfSimulatedCrash(error);
        removeRestoreTemp(temp);
        LocalDatabase::reinstate();
        log(QStringLiteral("restore FAILED: ") + errorMessage(error));
        throw LocalBackupException(kRestoreFailed);
    }
    // The next user of the database opens the restored file, upgrading an older one.
    LocalDatabase::reinstate();
    if (carried.items > 0)
        log(QStringLiteral("%1 waiting item(s) of the replaced data carried into the restored outbox")
                .arg(carried.items));
    if (carried.snapshots > 0)
        log(QStringLiteral("%1 report snapshot(s) of the restored data queued again").arg(carried.snapshots));
    if (carried.withdrawals > 0)
        log(QStringLiteral("%1 report token(s) the restored data deleted withdrawn").arg(carried.withdrawals));
    if (carried.queuedAny() && m_deps.requestSync)
        m_deps.requestSync();

    LocalRestoreResult result;
    const QString backupBranding = QDir(folder).filePath(kBrandingFolder);
    if (QFileInfo(backupBranding).isDir()) {
        try {
            step(QStringLiteral("restoreImages"));
            const QString liveBranding = QDir(support).filePath(kBrandingFolder);
            auto work4 = onWorker([backupBranding, liveBranding] { copyFilesFlat(backupBranding, liveBranding); });
            co_await std::move(work4);
        } catch (...) {
            rethrowIfSimulatedCrash(std::current_exception());
            // The data is back; only the pictures are not.
            log(QStringLiteral("restored, but the lab images were not copied back: ")
                + errorMessage(std::current_exception()));
            result.warning = kImagesNotRestored;
        }
    }
    co_return result;
}

QCoro::Task<> LocalBackupService::autoBackupIfDue()
{
    try {
        auto listing = listBackups();
        const std::vector<LocalBackupInfo> backups = co_await std::move(listing);
        const auto newest = std::find_if(backups.begin(), backups.end(), [](const LocalBackupInfo &b) {
            return b.kind == LocalBackupKind::manual || b.kind == LocalBackupKind::automatic;
        });
        const QDateTime now = m_deps.clock->now().toUTC();
        if (newest != backups.end() && newest->createdAt.msecsTo(now) < kAutoBackupIntervalMs)
            co_return;
        if (!QFileInfo::exists(LocalDatabase::filePath()))
            co_return;
        auto creating = createBackup(LocalBackupKind::automatic);
        const LocalBackupInfo made = co_await std::move(creating);
        log(QStringLiteral("automatic backup saved to ") + made.path);
    } catch (...) {
        log(QStringLiteral("automatic backup failed (non-fatal): ") + errorMessage(std::current_exception()));
    }
}

QCoro::Task<LocalBackupInfo> LocalBackupService::saveCopyBeforeOnlineSwitch()
{
    return chained<LocalBackupInfo>([this] { return saveVerifiedCopyNow(); });
}

QCoro::Task<LocalBackupInfo> LocalBackupService::saveVerifiedCopyNow()
{
    auto creating = createBackupNow(LocalBackupKind::preOnlineSwitch);
    LocalBackupInfo copy = co_await std::move(creating);
    auto verifying = verifyFolder(copy.path);
    co_await std::move(verifying);
    co_return copy;
}

QCoro::Task<bool> LocalBackupService::removeLiveDatabaseAfterOnlineSwitch()
{
    return chained<bool>([this] { return removeLiveDatabaseNow(); });
}

QCoro::Task<bool> LocalBackupService::removeLiveDatabaseNow()
{
    try {
        const QString support = AppPaths::ensureApplicationSupportDir();
        if (support.isEmpty())
            fail(QStringLiteral("cannot find the application-support folder"));
        step(QStringLiteral("retire"));
        auto retiring = LocalDatabase::retire();
        co_await std::move(retiring);
        const QString live = QDir(support).filePath(kDatabaseFile);
        DatabaseFiles::requireClosed(live, QStringLiteral("deleted"));
        QStringList files(live);
        files.append(DatabaseFiles::sideFiles(live));
        for (const QString &file : files) {
            if (QFileInfo::exists(file) && !QFile::remove(file))
                fail(QStringLiteral("cannot delete %1").arg(file));
        }
        co_return true;
    } catch (...) {
        log(QStringLiteral("could not remove the live database after the switch: ")
            + errorMessage(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<bool> LocalBackupService::removeLabLeftoversAfterLogout(LocalBackupInfo safetyCopy)
{
    return chained<bool>([this, safetyCopy] { return removeLeftoversNow(safetyCopy); });
}

QCoro::Task<bool> LocalBackupService::removeLeftoversNow(LocalBackupInfo copy)
{
    bool result = true;
    const QString support = AppPaths::applicationSupportDir();
    // Kept as "none" rather than removed, so an old settings file that could not be deleted is
    // never taken up again.
    try {
        m_deps.preferences->setString(kSecondaryDirKey, QString());
    } catch (const PreferencesError &e) {
        log(QStringLiteral("could not clear the backup settings after logout: ") + QString::fromUtf8(e.what()));
        result = false;
    }
    const QString legacy = QDir(support).filePath(kLegacySettingsFile);
    if (QFileInfo::exists(legacy) && !QFile::remove(legacy)) {
        log(QStringLiteral("could not clear the backup settings after logout: cannot delete ") + legacy);
        result = false;
    }
    try {
        const QString liveBranding = QDir(support).filePath(kBrandingFolder);
        if (QFileInfo(liveBranding).isDir()) {
            const QString copied = QDir(resolveBackupFolder(copy)).filePath(kBrandingFolder);
            const QFileInfoList entries
                = QDir(liveBranding).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const QFileInfo &entry : entries) {
                const QFileInfo kept(QDir(copied).filePath(entry.fileName()));
                // Only images that are safely in the copy are removed.
                if (!entry.isFile() || !kept.isFile() || kept.size() != entry.size()) {
                    result = false;
                    continue;
                }
                if (!QFile::remove(entry.absoluteFilePath()))
                    fail(QStringLiteral("cannot delete %1").arg(entry.absoluteFilePath()));
            }
        }
    } catch (...) {
        log(QStringLiteral("could not remove the lab images after logout: ") + errorMessage(std::current_exception()));
        result = false;
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> LocalBackupService::getSecondaryDirectory()
{
    std::optional<QString> path = m_deps.preferences->getString(kSecondaryDirKey);
    if (!path)
        path = takeUpLegacySettings(*m_deps.preferences);
    if (!path || path->trimmed().isEmpty())
        co_return std::nullopt;
    co_return path->trimmed();
}

QCoro::Task<> LocalBackupService::setSecondaryDirectory(QString path)
{
    const QString trimmed = path.trimmed();
    if (!trimmed.isEmpty()) {
        if (!QFileInfo(trimmed).isDir())
            throw LocalBackupException(kFolderMissing);
        QFile probe(QDir(trimmed).filePath(QStringLiteral(".quorvel_write_test")));
        const bool written = probe.open(QIODevice::WriteOnly | QIODevice::Truncate) && probe.write("ok") == 2;
        probe.close();
        if (!written || !probe.remove())
            throw LocalBackupException(kFolderNotWritable);
    }
    m_deps.preferences->setString(kSecondaryDirKey, trimmed);
    co_return;
}

namespace {

// Shows a folder with `program`. On Windows only a failure to start counts (explorer.exe answers 1
// even when it opened the folder); elsewhere xdg-open answers with an error when it found no file
// manager, so its answer is awaited (a file manager that keeps running counts as started).
QCoro::Task<bool> runFileManager(QString program, QStringList arguments)
{
#ifdef Q_OS_WIN
    co_return QProcess::startDetached(program, arguments);
#else
    // A file manager that keeps running outlives this call: the process deletes itself once done.
    auto *process = new QProcess;
    Completion<bool> answered; // true: it exited with 0
    QObject::connect(
        process, &QProcess::errorOccurred, process, [process, answered](QProcess::ProcessError error) mutable {
            if (error == QProcess::FailedToStart) {
                answered.setValue(false);
                process->deleteLater();
            }
        });
    QObject::connect(
        process, &QProcess::finished, process, [process, answered](int exitCode, QProcess::ExitStatus status) mutable {
            answered.setValue(status == QProcess::NormalExit && exitCode == 0);
            process->deleteLater();
        });
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    try {
        QCoro::Task<bool> waiting = withTimeout(answered, std::chrono::seconds(5));
        co_return co_await std::move(waiting);
    } catch (const TimeoutError &) {
        co_return true; // still running: it is showing the folder
    }
#endif
}

} // namespace

QCoro::Task<bool> LocalBackupService::openFolder(QString path)
{
#ifdef Q_OS_WIN
    QString program = QStringLiteral("explorer.exe");
#elif defined(Q_OS_MACOS)
    QString program = QStringLiteral("open");
#else
    QString program = QStringLiteral("xdg-open");
#endif
    if (!m_deps.fileManager.isEmpty())
        program = m_deps.fileManager;
    const QStringList arguments {QDir::toNativeSeparators(path)};
    bool started = false;
    try {
        if (m_deps.startProgram) {
            started = m_deps.startProgram(program, arguments);
        } else {
            QCoro::Task<bool> running = runFileManager(program, arguments);
            started = co_await std::move(running);
        }
        if (!started)
            fail(QStringLiteral("could not start %1").arg(program));
    } catch (...) {
        log(QStringLiteral("openFolder failed: ") + errorMessage(std::current_exception()));
        started = false;
    }
    co_return started;
}

namespace {

// A restore waits (bounded by the service's own limit) for a sync run in flight to end.
QCoro::Task<> waitForSyncRun(std::shared_ptr<SyncService> sync)
{
    QCoro::Task<bool> idle = sync->waitUntilIdle();
    co_await std::move(idle);
}

// What waits in the outbox (verification snapshots, audit entries) goes out before a restore
// replaces the file: the restored file does not hold it.
QCoro::Task<> sendBeforeRestore(AppContainer &container)
{
    try {
        const std::optional<OfflineOwnerRecord> owner = container.read(offlineOwnerProvider)->record();
        if (!owner)
            co_return;
        const std::shared_ptr<SyncService> sync = container.read(syncServiceProvider); // held across the wait
        const std::shared_ptr<Clock> clock = container.read(clockProvider);
        QCoro::Task<bool> sending
            = sync->runLastSync(*owner, SyncService::kLastSyncLimit, *clock, QStringLiteral("LocalBackupService"));
        co_await std::move(sending);
    } catch (...) {
        log(QStringLiteral("the last sync before the restore could not start: ")
            + errorMessage(std::current_exception()));
    }
}

} // namespace

const Provider<LocalBackupService> localBackupServiceProvider(
    "localBackupServiceProvider", [](AppContainer &container) {
        LocalBackupService::Dependencies deps;
        deps.clock = container.read(clockProvider).get();
        // Read when a restore asks, not now: the service and its chain live for the whole run,
        // across changes of owner.
        deps.pcOwnerId = [&container]() -> std::optional<QString> {
            const std::optional<OfflineOwnerRecord> &record = container.read(offlineOwnerProvider)->record();
            return record ? std::optional<QString>(record->ownerId) : std::nullopt;
        };
        deps.waitForSyncIdle = [&container] { return waitForSyncRun(container.read(syncServiceProvider)); };
        deps.sendWaitingItems = [&container] { return sendBeforeRestore(container); };
        deps.requestSync = [&container] { container.read(syncSchedulerProvider)->requestSoon(); };
        deps.preferences = container.read(preferencesStoreProvider);
        return std::make_shared<LocalBackupService>(std::move(deps));
    });

} // namespace quorvel
