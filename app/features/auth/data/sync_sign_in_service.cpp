#include "features/auth/data/sync_sign_in_service.h"

#include "core/async/shared_task.h"
#include "core/auth/offline_owner.h"
#include "core/backend/backend_client.h"
#include "core/config/backend_start.h"
#include "core/config/supabase_bootstrap.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/sync_service.h"
#include "features/auth/domain/auth_failure.h"

namespace quorvel {

const QString SyncSignInService::kNotSetUp = QStringLiteral("This PC is not set up for Offline Mode.");
const QString SyncSignInService::kNoServer
    = QStringLiteral("Quorvel could not reach its server. Please check this PC's internet connection and try again.");
const QString SyncSignInService::kWrongAccount = QStringLiteral(
    "That account is not the one this PC's lab data belongs to. Please sign in with the lab's own account.");
const QString SyncSignInService::kNotRenewed = QStringLiteral(
    "You signed in, but Quorvel's server could not renew this PC's sync access just now. Please try again in a few "
    "minutes.");

namespace {

void log(const QString &line)
{
    StartupDiagnostics::log(QStringLiteral("SyncSignInService: ") + line);
}

} // namespace

SyncSignInService::SyncSignInService(AppContainer &container, FeatureAccess features)
    : m_container(container)
    , m_features(std::move(features))
{ }

QCoro::Task<> SyncSignInService::renewSyncAccess(QString email, QString password)
{
    const std::optional<OfflineOwnerRecord> record = m_container.read(offlineOwnerProvider)->record();
    if (!record)
        throw SyncSignInFailure(kNotSetUp);

    // An offline start sets the backend client up in the background; it may not be done, or may
    // have failed for want of a network then.
    try {
        QCoro::Task<> starting = awaitBackendStart(m_container);
        co_await std::move(starting);
    } catch (...) {
        log(QStringLiteral("the backend is not set up (") + errorTypeName(std::current_exception())
            + QStringLiteral(")"));
        throw SyncSignInFailure(kNoServer);
    }

    try {
        std::shared_ptr<LoginUseCase> login = m_features.login();
        QCoro::Task<> signingIn = (*login)(email.trimmed(), password);
        co_await std::move(signingIn);
    } catch (const AuthFailure &failure) {
        throw SyncSignInFailure(failure.message());
    } catch (...) {
        log(QStringLiteral("sign-in failed: ") + describeError(std::current_exception()));
        throw SyncSignInFailure(kNoServer);
    }

    std::optional<QString> failure;
    bool stillNeedsSignIn = true;
    try {
        const std::optional<AuthUser> user = m_container.read(supabaseClientProvider)->currentUser();
        if (!user || user->id != record->ownerId) {
            failure = kWrongAccount;
        } else {
            std::shared_ptr<SyncService> sync = m_container.read(syncServiceProvider);
            QCoro::Task<SyncSession> enrolling = sync->openSession(*record, true);
            co_await std::move(enrolling);
            stillNeedsSignIn = false;
        }
    } catch (const SyncNoSecureStore &e) {
        // A PC that cannot keep its access says so itself (the run recorded why); no later sign-in
        // can help it.
        failure = e.message();
        stillNeedsSignIn = false;
    } catch (const SyncSessionException &e) {
        // Access that Quorvel has to reset keeps its own sentence; anything else may pass with a
        // later sign-in.
        const bool reset = e.pausedReason() == QString::fromLatin1(kSyncNeedsReset);
        failure = reset ? e.message() : kNotRenewed;
        stillNeedsSignIn = !reset;
    } catch (...) {
        log(QStringLiteral("enrolment failed: ") + describeError(std::current_exception()));
        failure = kNotRenewed;
    }

    QCoro::Task<> signingOut = signOut();
    co_await std::move(signingOut);
    if (!failure)
        co_return;
    if (stillNeedsSignIn) {
        // The enrolment recorded its own failure; the PC still waits for a sign-in, and the
        // sync card keeps offering it.
        std::shared_ptr<SyncService> sync = m_container.read(syncServiceProvider);
        QCoro::Task<> recording = sync->recordNeedsSignIn();
        co_await std::move(recording);
    }
    throw SyncSignInFailure(*failure);
}

QCoro::Task<> SyncSignInService::signOut()
{
    try {
        std::shared_ptr<LogoutUseCase> logout = m_features.logout();
        QCoro::Task<> signingOut = (*logout)();
        co_await std::move(signingOut);
    } catch (...) {
        log(QStringLiteral("ending the session failed (ignored): ") + errorTypeName(std::current_exception()));
    }
}

} // namespace quorvel
