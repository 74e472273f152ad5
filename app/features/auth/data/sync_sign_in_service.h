#pragma once

// Renews an offline PC's sync access: the lab's owner signs in once, the PC enrols with that
// sign-in, and the session ends again at once. The data mode and the owner record stay as they
// are; only the sync token and the sync state change.

#include "core/di/app_container.h"
#include "core/utils/errors.h"
#include "features/auth/domain/auth_use_cases.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

class SyncSignInFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

class SyncSignInService
{
public:
    static const QString kNotSetUp;
    static const QString kNoServer;
    static const QString kWrongAccount;
    static const QString kNotRenewed;

    // The sign-in and sign-out, asked for when each step needs them (the backend client behind
    // them exists only once its set-up has run). Given by the presentation layer.
    struct FeatureAccess
    {
        std::function<std::shared_ptr<LoginUseCase>()> login;
        std::function<std::shared_ptr<LogoutUseCase>()> logout;
    };

    SyncSignInService(AppContainer &container, FeatureAccess features);
    virtual ~SyncSignInService() = default;

    // Throws SyncSignInFailure with the sentence to show. Whatever happens after a successful
    // sign-in, the session is ended before this returns.
    virtual QCoro::Task<> renewSyncAccess(QString email, QString password);

private:
    QCoro::Task<> signOut();

    AppContainer &m_container;
    FeatureAccess m_features;
};

} // namespace quorvel
