#pragma once

// Turns this PC into an offline-mode PC for one lab: the owner signs in, the lab profile, logo
// and records are copied, the PC is enrolled for sync, and only then is the owner recorded and the
// data mode switched. Until the owner record is stored, every way out (a failure, a closed
// program) leaves the PC starting in online mode.

#include "core/di/app_container.h"
#include "core/utils/errors.h"
#include "features/auth/domain/auth_use_cases.h"

#include <QString>
#include <QStringList>

#include <functional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class LabProfileSeeding;

struct OfflineSetupOutcome
{
    QStringList warnings; // shown once the set-up has finished
};

class OfflineSetupFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

class OfflineSetupService
{
public:
    using Progress = std::function<void(const QString &)>;

    static constexpr const char *kLogoWarning
        = "Your lab logo could not be copied to this PC. You can upload it again in Report Settings.";
    static constexpr const char *kSyncSignInWarning
        = "This PC could not be prepared for Cloud Sync just now. Everything works offline; Cloud Sync will ask you "
          "to sign in once with the lab's password (Local Backup & Restore, \"Sign in\").";

    // What the set-up uses of the sign-in and of the lab profile, asked for when each step needs
    // it (the backend client behind them changes with the sign-in). Given by the presentation
    // layer, which owns those features' providers.
    struct FeatureAccess
    {
        std::function<std::shared_ptr<LoginUseCase>()> login;
        std::function<std::shared_ptr<LogoutUseCase>()> logout;
        std::function<std::shared_ptr<LabProfileSeeding>()> labProfileSeeding;
    };

    OfflineSetupService(AppContainer &container, FeatureAccess features);
    virtual ~OfflineSetupService() = default;

    // Runs the set-up up to the dashboard (which the caller opens). Throws OfflineSetupFailure with
    // the sentence to show; the online session stays open after a failure.
    virtual QCoro::Task<OfflineSetupOutcome> setUp(QString email, QString password, Progress progress);

private:
    AppContainer &m_container;
    FeatureAccess m_features;
};

} // namespace quorvel
