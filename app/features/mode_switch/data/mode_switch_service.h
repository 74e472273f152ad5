#pragma once

// The one-way move of this PC from offline to online mode: upload and verify everything (nothing
// on the PC changes), then commit (a safety copy first, then every trace of offline mode goes).
// Neither half ever fails its caller: each ends with a result and one sentence for the user.

#include "core/async/clock.h"
#include "core/auth/offline_owner.h"
#include "core/sync/sync_transport.h"
#include "features/mode_switch/data/migrated_tables.h"
#include "features/mode_switch/domain/online_switch_backups.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quorvel {

class LocalFileStorage;
class OfflineOwnerStore;
class SyncScheduler;
class SyncService;

enum class ModeSwitchFailure {
    busy,
    offline,
    session,
    notRequested,
    pendingNotSent,
    badData,
    serverMismatch,
    notVerified,
    changedDuringUpload,
    rejected,
    unexpected,
};

QString modeSwitchFailureName(ModeSwitchFailure failure);

struct ModeSwitchResult
{
    bool ok = false;
    QString message;
    std::optional<ModeSwitchFailure> failure;
    std::vector<std::pair<QString, qint64>> tables; // remote table to rows uploaded, upload order
    QStringList warnings;
    // The switch stopped because only the lab's sign-in on this PC can renew its sync access.
    bool needsSignIn = false;

    static ModeSwitchResult success(std::vector<std::pair<QString, qint64>> tables, QStringList warnings);
    static ModeSwitchResult failed(ModeSwitchFailure failure, QString message, bool needsSignIn = false);
    qint64 total() const;
};

struct ModeSwitchProgress
{
    QString message;
    double fraction = 0;
};

struct ModeCommitResult
{
    bool committed = false;
    QString message;
    std::optional<QString> email;
    std::optional<QString> backupPath;
    bool liveDatabaseRemoved = false;
};

class ModeSwitchService
{
public:
    static constexpr int kUploadPage = 500;
    static constexpr int kCheckPage = 2000;
    static constexpr int kMaxSyncRuns = 6;
    static constexpr int kMaxAttempts = 4;
    static constexpr qsizetype kMaxImageBytes = 1'048'576;

    struct Dependencies
    {
        SyncService *sync = nullptr;
        std::shared_ptr<OnlineSwitchBackups> backups;
        std::shared_ptr<LocalFileStorage> files;
        std::shared_ptr<OfflineOwnerStore> ownerStore;
        SyncScheduler *scheduler = nullptr; // none: nothing to stop
        Clock *clock = nullptr; // none: the system clock
    };

    explicit ModeSwitchService(Dependencies dependencies);

    // True while an upload runs, for the whole process.
    static inline bool running = false;

    QCoro::Task<ModeSwitchResult> uploadAndVerify(
        OfflineOwnerRecord record, std::function<void(ModeSwitchProgress)> onProgress = {});
    QCoro::Task<ModeCommitResult> commitToOnline(OfflineOwnerRecord record);
    static QCoro::Task<std::optional<QString>> readLabEmail(QString ownerId);

private:
    struct Session
    {
        QString accountId;
        QString token;
    };
    struct Uploaded
    {
        qint64 count = 0;
        QString digest; // of ids, as the server checks it
        QString contentDigest; // of whole rows, for the re-read
    };

    QCoro::Task<ModeSwitchResult> upload(OfflineOwnerRecord record, std::function<void(ModeSwitchProgress)> report);
    QCoro::Task<Session> openSession(OfflineOwnerRecord record, bool fresh);
    QCoro::Task<QStringList> sendWaitingItems(
        OfflineOwnerRecord record, const std::function<void(ModeSwitchProgress)> &report);
    QCoro::Task<QStringList> uploadImages(Session session, QString migrationId, QString ownerId);
    QCoro::Task<> withRetry(std::function<QCoro::Task<>()> action);
    Clock &clock() const;

    Dependencies m_deps;
};

} // namespace quorvel
