#include "features/auth/data/offline_setup_service.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/backend/backend_client.h"
#include "core/backup/local_backup_service.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/local_database.h"
#include "core/database/local_file_storage.h"
#include "core/di/clock_provider.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/import/cloud_data_importer.h"
#include "core/sync/sync_scheduler.h"
#include "core/sync/sync_service.h"
#include "core/utils/date_time.h"
#include "features/auth/domain/auth_failure.h"
#include "features/lab_profile/domain/lab_profile.h"
#include "features/lab_profile/domain/lab_profile_seeding.h"

namespace quorvel {

namespace {

void tell(const OfflineSetupService::Progress &progress, const QString &text)
{
    if (progress)
        progress(text);
}

void log(const QString &line)
{
    StartupDiagnostics::log(QStringLiteral("OfflineSetupService: ") + line);
}

// The lab profile row of the new local profile, from the account's backend row.
} // namespace

OfflineSetupService::OfflineSetupService(AppContainer &container, FeatureAccess features)
    : m_container(container)
    , m_features(std::move(features))
{ }

QCoro::Task<OfflineSetupOutcome> OfflineSetupService::setUp(QString email, QString password, Progress progress)
{
    // Held, not referred to: it is read again after several waits.
    const std::shared_ptr<Clock> clock = m_container.read(clockProvider);
    OfflineSetupOutcome outcome;

    tell(progress, QStringLiteral("Signing in…"));
    try {
        std::shared_ptr<LoginUseCase> login = m_features.login();
        QCoro::Task<> signingIn = (*login)(email.trimmed(), password);
        co_await std::move(signingIn);
    } catch (const AuthFailure &failure) {
        throw OfflineSetupFailure(failure.message());
    }

    std::shared_ptr<BackendClient> client = m_container.read(supabaseClientProvider);
    const std::optional<AuthUser> user = client->currentUser();
    if (!user)
        throw OfflineSetupFailure(lab_profile::kNoSession);
    const QString ownerId = user->id;

    tell(progress, QStringLiteral("Reading your lab profile…"));
    std::shared_ptr<LabProfileSeeding> profiles = m_features.labProfileSeeding();
    LabProfile online;
    try {
        QCoro::Task<LabProfile> reading = profiles->readOnline(ownerId);
        online = co_await std::move(reading);
    } catch (const LabProfileFailure &failure) {
        throw OfflineSetupFailure(failure.message());
    } catch (...) {
        log(QStringLiteral("reading the lab profile failed: ") + describeError(std::current_exception()));
        throw OfflineSetupFailure(lab_profile::kLoadFailed);
    }

    std::shared_ptr<LocalFileStorage> files = m_container.read(localFileStorageProvider);
    std::optional<QString> logoPath;
    if (online.logoPath && !online.logoPath->isEmpty()) {
        tell(progress, QStringLiteral("Copying your lab logo…"));
        try {
            StorageBucket bucket = client->storage().from(QString::fromLatin1(CloudDataImporter::kBrandingBucket));
            QCoro::Task<QByteArray> downloading = bucket.download(*online.logoPath);
            QByteArray bytes = co_await std::move(downloading);
            QCoro::Task<QString> saving
                = files->saveBrandingImage(std::move(bytes), QString::fromLatin1(LocalFileStorage::kLabLogoTag));
            logoPath = co_await std::move(saving);
        } catch (...) {
            log(QStringLiteral("the logo could not be copied (") + errorTypeName(std::current_exception())
                + QStringLiteral("); going on without it"));
            outcome.warnings << QString::fromUtf8(kLogoWarning);
        }
    }

    tell(progress, QStringLiteral("Saving your lab profile…"));
    // Leaving offline mode earlier in this run (a logout, a switch) retired the local database for
    // good; a new set-up brings it back, unless a backup or restore still works on the file.
    if (LocalDatabase::isRetired() && !m_container.read(localBackupServiceProvider)->isBusy())
        LocalDatabase::reinstate();
    try {
        QCoro::Task<> seeding = profiles->seedLocal(ownerId, online, logoPath, clock->now());
        co_await std::move(seeding);
    } catch (const UserFacingError &failure) {
        throw OfflineSetupFailure(failure.message());
    } catch (...) {
        log(QStringLiteral("seeding the lab profile failed: ") + describeError(std::current_exception()));
        throw OfflineSetupFailure(QStringLiteral("Unable to save your lab profile on this PC. Please try again."));
    }

    try {
        CloudDataImporter::Dependencies deps;
        deps.database = m_container.read(localDatabaseProvider);
        deps.files = files;
        deps.clock = clock.get();
        CloudDataImporter importer(client, ownerId, deps);
        QCoro::Task<CloudImportResult> importing = importer.importAll(progress);
        const CloudImportResult imported = co_await std::move(importing);
        outcome.warnings << imported.warnings;
    } catch (const CloudImportException &failure) {
        throw OfflineSetupFailure(failure.message());
    }

    const OfflineOwnerRecord record {ownerId, OfflineOwnerStore::deviceIdForThisPc(), clock->now()};

    // The sync token is issued against the owner's sign-in, so it is asked for while the online
    // session is still open. A PC that cannot enrol now is set up all the same (the lab's data is
    // here and works offline): syncing waits, paused, for one sign-in from the sync card, and the
    // user is told so. Retrying here would rarely help (no network, a busy server) and keeps
    // the user waiting. A PC with no secure store to keep the token in can never sync: the set-up
    // still finishes, and says so.
    tell(progress, QStringLiteral("Preparing sync for this PC…"));
    bool enrolled = false;
    bool noSecureStore = false; // a sign-in cannot help then
    std::optional<QString> resetMessage; // access that only Quorvel can reset says so itself
    try {
        std::shared_ptr<SyncService> sync = m_container.read(syncServiceProvider);
        QCoro::Task<SyncSession> enrolling = sync->openSession(record, true);
        co_await std::move(enrolling);
        enrolled = true;
    } catch (const SyncNoSecureStore &failure) {
        log(QStringLiteral("sync cannot run on this PC: no usable secure store"));
        noSecureStore = true;
        outcome.warnings << failure.message();
    } catch (const SyncSessionException &e) {
        log(QStringLiteral("enrolment for sync failed (non-fatal): ") + e.message());
        if (e.pausedReason() == QString::fromLatin1(kSyncNeedsReset))
            resetMessage = e.message();
    } catch (...) {
        log(QStringLiteral("enrolment for sync failed (non-fatal): ") + describeError(std::current_exception()));
    }
    if (resetMessage) {
        outcome.warnings << *resetMessage;
    } else if (!enrolled && !noSecureStore) {
        std::shared_ptr<SyncService> sync = m_container.read(syncServiceProvider);
        QCoro::Task<> recording = sync->recordNeedsSignIn();
        co_await std::move(recording);
        outcome.warnings << QString::fromUtf8(kSyncSignInWarning);
    }

    tell(progress, QStringLiteral("Finishing set-up…"));
    try {
        std::shared_ptr<OfflineOwnerStore> store = m_container.read(offlineOwnerStoreProvider);
        QCoro::Task<> saving = store->save(record);
        co_await std::move(saving);
    } catch (...) {
        log(QStringLiteral("the owner record could not be saved: ") + describeError(std::current_exception()));
        throw OfflineSetupFailure(
            QStringLiteral("Unable to finish setting up offline mode on this PC. Please try again."));
    }
    m_container.read(offlineOwnerProvider)->set(record);
    m_container.read(activeDataModeProvider)->setMode(DataMode::offline);

    try {
        m_container.read(syncSchedulerProvider)->start(record);
    } catch (...) {
        log(QStringLiteral("the sync scheduler did not start: ") + describeError(std::current_exception()));
    }

    try {
        std::shared_ptr<LogoutUseCase> logout = m_features.logout();
        QCoro::Task<> signingOut = (*logout)();
        co_await std::move(signingOut);
    } catch (...) {
        log(QStringLiteral("ending the online session failed (ignored): ") + errorTypeName(std::current_exception()));
    }
    co_return outcome;
}

} // namespace quorvel
