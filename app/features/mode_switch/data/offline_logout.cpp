#include "features/mode_switch/data/offline_logout.h"

#include "core/async/shared_task.h"
#include "core/auth/offline_owner.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_scheduler.h"
#include "core/sync/sync_service.h"
#include "core/utils/errors.h"

namespace quorvel {

LocalOfflineLogoutService::LocalOfflineLogoutService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{ }

void LocalOfflineLogoutService::resume(const OfflineOwnerRecord &owner)
{
    try {
        if (m_deps.scheduler)
            m_deps.scheduler->start(owner);
    } catch (...) { }
}

QCoro::Task<qint64> LocalOfflineLogoutService::waitingItems()
{
    try {
        QCoro::Task<SyncCounts> reading = SyncOutbox::counts();
        const SyncCounts counts = co_await std::move(reading);
        co_return counts.pending;
    } catch (...) {
        co_return 0;
    }
}

QCoro::Task<OfflineLogoutResult> LocalOfflineLogoutService::logout(OfflineOwnerRecord owner)
{
    bool stopped = false;
    bool pastNoReturn = false;
    std::optional<SafetyCopy> copy;
    try {
        if (m_deps.scheduler)
            m_deps.scheduler->stop();
        stopped = true;

        // One last attempt to send what waits (QR snapshots, activity): after the database is
        // removed nothing can send it any more.
        Clock &clock = m_deps.clock ? *m_deps.clock : Clock::system();
        QCoro::Task<bool> lastSync
            = m_deps.sync->runLastSync(owner, kFinalSyncLimit, clock, QStringLiteral("OfflineLogoutService"));
        co_await std::move(lastSync);

        bool copyFailed = false;
        QString copyMessage;
        try {
            QCoro::Task<SafetyCopy> saving = m_deps.backups->saveCopyBeforeOnlineSwitch();
            copy = co_await std::move(saving);
        } catch (const SafetyCopyError &e) {
            copyFailed = true;
            copyMessage = e.message();
        }
        if (copyFailed) {
            resume(owner);
            co_return OfflineLogoutResult {false,
                QStringLiteral("A safety copy of your data could not be made on this PC (") + copyMessage
                    + QStringLiteral("), so you were not logged out. Nothing was changed."),
                std::nullopt, true};
        }

        QCoro::Task<> clearing = m_deps.ownerStore->clear();
        co_await std::move(clearing);
        bool stillThere = false;
        try {
            QCoro::Task<std::optional<OfflineOwnerRecord>> reading = m_deps.ownerStore->read();
            stillThere = (co_await std::move(reading)).has_value();
        } catch (...) {
            stillThere = false; // a read that fails counts as no record
        }
        if (stillThere) {
            resume(owner);
            co_return OfflineLogoutResult {false,
                QStringLiteral("This PC was not logged out because its stored sign-in for Offline Mode could not be "
                               "removed. Nothing was changed and nothing was lost. Please try again."),
                std::nullopt, true};
        }

        pastNoReturn = true;
        QCoro::Task<> forgetting = m_deps.sync->credentials().clear();
        co_await std::move(forgetting);
        m_deps.sync->forgetDirective();
        QCoro::Task<bool> removing = m_deps.backups->removeLiveDatabaseAfterOnlineSwitch();
        const bool removed = co_await std::move(removing);
        QCoro::Task<bool> tidying = m_deps.backups->removeLabLeftoversAfterLogout(*copy);
        const bool tidied = co_await std::move(tidying);
        StartupDiagnostics::log(
            QStringLiteral("OfflineLogoutService: logged out; safety copy \"%1\", live database %2, "
                           "images and backup settings %3")
                .arg(copy->folderName, removed ? QStringLiteral("moved away") : QStringLiteral("could NOT be removed"),
                    tidied ? QStringLiteral("cleared") : QStringLiteral("only partly cleared")));
        co_return OfflineLogoutResult {true,
            QStringLiteral("You are logged out. A safety copy of this PC's data is in the folder \"%1\" inside "
                           "Quorvel's backups.")
                .arg(copy->folderName),
            copy->folderName, removed};
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("OfflineLogoutService: unexpected %1: %2\n")
                .arg(errorTypeName(std::current_exception()), errorMessage(std::current_exception())));
    }
    if (pastNoReturn)
        co_return OfflineLogoutResult {true,
            QStringLiteral("You are logged out. Some of the old data on this PC could not be tidied away."),
            copy ? std::optional<QString>(copy->folderName) : std::nullopt, false};
    if (stopped)
        resume(owner);
    co_return OfflineLogoutResult {false,
        QStringLiteral(
            "Something unexpected happened. Nothing was changed on this PC - you are still logged in. Please "
            "try again."),
        std::nullopt, true};
}

} // namespace quorvel
