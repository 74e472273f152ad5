#pragma once

// Copies of the offline-mode database on this PC: made on demand, about once a day, before a
// restore and when the PC leaves offline mode; listed, pruned, verified, mirrored to an optional
// second folder and restored. Every operation that writes runs through one chain, so at most one
// runs at a time; `isBusy` tells the sync run and the switch to online mode to stand aside.
//
// A backup is written into a hidden staging folder and appears under its real name only once its
// copy passed the integrity check and its manifest (with the checksum) is on the disk, so a crash
// never leaves a half-written folder that lists as a backup. A restore swaps the database file in
// with one rename while the shared database is retired, so the live file is always either the old
// database or the restored one. The waiting outbox items that record what already happened outside
// the data (activity-log entries, snapshots behind QR codes on paper) are written into the restored
// copy before that rename, so they are sent from the restored data, together with the restored
// data's own snapshot of each report whose QR code the server may answer otherwise, and the
// withdrawal of each token the restored data records that it withdrew; see OutboxCarry.

#include "core/async/clock.h"
#include "core/async/completion.h"
#include "core/di/app_container.h"
#include "core/utils/errors.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quorvel {

class PreferencesStore;

// `automatic` is the kind named "auto" (a C++ keyword). The order is the one the backup screen
// picks its labels by.
enum class LocalBackupKind { manual, automatic, preRestore, preMigration, preOnlineSwitch };

// "manual", "auto", "preRestore", "preMigration", "preOnlineSwitch".
QString localBackupKindName(LocalBackupKind kind);

struct LocalBackupInfo
{
    QString folderName;
    QDateTime createdAt; // UTC
    QString path;
    LocalBackupKind kind = LocalBackupKind::manual;
    std::optional<QString> warning; // only on a backup just made

    bool operator==(const LocalBackupInfo &) const = default;
};

struct LocalRestoreResult
{
    // The database was restored but something after the swap (the lab's images) was not.
    std::optional<QString> warning;
};

// A failure meant for the user, one complete sentence.
class LocalBackupException : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

// Tests: thrown by a fault hook to stop an operation as a crash would, with no clean-up after it.
class SimulatedCrash : public std::runtime_error
{
public:
    SimulatedCrash()
        : std::runtime_error("simulated crash")
    { }
};

class LocalBackupService
{
public:
    struct Dependencies
    {
        Clock *clock = &Clock::system();
        // The owner id of this PC's offline owner record, when there is one.
        std::function<std::optional<QString>()> pcOwnerId;
        // Completes once no sync run is under way; a restore waits for it before it swaps the file.
        std::function<QCoro::Task<>()> waitForSyncIdle;
        // Sends what waits in the outbox once, bounded, before a restore replaces the file (of what
        // it cannot send, the restore carries the records of the world on, and the safety copy
        // keeps the rest). Runs outside the chain, whose work a sync run stands aside for. Never
        // fails.
        std::function<QCoro::Task<>()> sendWaitingItems;
        // Asks the sync scheduler for an early run: a restore that queued report snapshots or
        // withdrawals has the server answer their QR codes as the restored data does soon.
        std::function<void()> requestSync;
        // Starts the file manager on a folder; the path is its one argument, never a command line.
        // Tests: answers in place of starting anything.
        std::function<bool(const QString &program, const QStringList &arguments)> startProgram;
        // The program that shows a folder, in place of the platform's (tests).
        QString fileManager;
        // Tests: called at each named step of a backup or restore; may throw to fail the step.
        std::function<void(const QString &step)> faultHook;
        // Where the backup settings (the second folder) are kept: the app's one preferences store.
        // None: a store of the service's own over the same file (tests and tools).
        std::shared_ptr<PreferencesStore> preferences;
    };

    static constexpr int kCurrentSchemaVersion = 5;
    static constexpr qint64 kAutoBackupIntervalMs = 20LL * 60 * 60 * 1000;

    explicit LocalBackupService(Dependencies dependencies);

    QCoro::Task<LocalBackupInfo> createBackup(LocalBackupKind kind = LocalBackupKind::manual);
    QCoro::Task<std::vector<LocalBackupInfo>> listBackups();
    QCoro::Task<> verifyBackup(LocalBackupInfo backup);
    QCoro::Task<LocalRestoreResult> restoreBackup(LocalBackupInfo backup);
    // Makes an automatic backup when none of kind manual or auto is younger than 20 hours.
    // Never fails.
    QCoro::Task<> autoBackupIfDue();
    QCoro::Task<LocalBackupInfo> saveCopyBeforeOnlineSwitch();
    // Deletes the live database and its side files. The database stays retired afterwards: the
    // PC has left offline mode, and the offline set-up reinstates it (LocalDatabase::reinstate).
    QCoro::Task<bool> removeLiveDatabaseAfterOnlineSwitch();
    QCoro::Task<bool> removeLabLeftoversAfterLogout(LocalBackupInfo safetyCopy);
    // The second backup folder, kept in the preferences. Labs that chose one before it was kept
    // there have it in the support folder's backup_settings.json: that file is read the first
    // time the preferences have no such setting, its value kept in them, and then removed.
    QCoro::Task<std::optional<QString>> getSecondaryDirectory();
    QCoro::Task<> setSecondaryDirectory(QString path);
    // Shows a folder in the platform's file manager; false when none could be started (the
    // caller then tells the user where the folder is). Never fails.
    QCoro::Task<bool> openFolder(QString path);
    // support folder/backups, created when missing.
    QString backupsDirectory();

    bool isBusy() const { return m_activeOperations > 0; }

    // The time in a backup folder's name, or none when the name is not one of a backup.
    static std::optional<QDateTime> parseFolderName(const QString &name);
    static LocalBackupKind kindOf(const QString &folderPath);
    // The manifest's bytes: compact JSON with its keys in their fixed order.
    static QByteArray manifestJson(LocalBackupKind kind, const QDateTime &createdAtUtc, int schemaVersion,
        const std::optional<QString> &ownerId, qint64 dbBytes, const QString &dbSha256);

    // What an inspection of a database file found.
    struct DbInfo
    {
        bool integrityOk = false;
        int schemaVersion = 0;
        std::optional<QString> ownerId;
    };

private:
    // An inspection and a checksum of one file; none where that part could not be done.
    struct Examined
    {
        std::optional<DbInfo> info;
        std::optional<QString> sha256;
    };
    static DbInfo inspectNow(const QString &path);

    template<typename T>
    QCoro::Task<T> chained(std::function<QCoro::Task<T>()> operation);

    QCoro::Task<LocalBackupInfo> createBackupNow(LocalBackupKind kind, QString keepFolder = {});
    QCoro::Task<LocalRestoreResult> restoreBackupNow(LocalBackupInfo backup);
    QCoro::Task<LocalBackupInfo> saveVerifiedCopyNow();
    QCoro::Task<bool> removeLiveDatabaseNow();
    QCoro::Task<bool> removeLeftoversNow(LocalBackupInfo copy);
    QCoro::Task<DbInfo> verifyFolder(QString folder);
    QCoro::Task<> snapshotDatabase(QString supportDir, QString targetPath);
    QCoro::Task<DbInfo> inspectDatabase(QString path);
    QCoro::Task<Examined> examine(QString path);
    void prune(const QString &keepFolder);
    // The backup's folder, found from its name alone: a path handed in is never trusted.
    QString resolveBackupFolder(const LocalBackupInfo &backup);
    void step(const QString &name);

    Dependencies m_deps;
    Completion<void> m_tail;
    int m_activeOperations = 0;
};

extern const Provider<LocalBackupService> localBackupServiceProvider;

} // namespace quorvel
