#pragma once

#include "core/async/completion.h"
#include "core/storage/remember_me_local_storage.h"
#include "features/auth/domain/auth_repository.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace quorvel::test {

// An account repository that answers as the test says and notes what it was asked.
class ScriptedAuthRepository : public AuthRepository
{
public:
    QCoro::Task<> login(QString email, QString password) override
    {
        ++loginCalls;
        seen = {email, password};
        if (rememberMe)
            rememberMeAtLogin = co_await rememberMe->isRememberMeEnabled();
        if (gate) {
            Completion<void> wait = *gate;
            co_await wait;
        }
        if (failure)
            std::rethrow_exception(failure);
    }
    QCoro::Task<SignUpResult> signUp(QString email, QString labName, std::optional<QByteArray> logo,
        QString mobileNumber, QString ownerName, QString password) override
    {
        ++signUpCalls;
        seen = {email, labName, mobileNumber, ownerName, password};
        seenLogo = logo;
        if (rememberMe)
            rememberMeAtLogin = co_await rememberMe->isRememberMeEnabled();
        if (failure)
            std::rethrow_exception(failure);
        co_return SignUpResult {needsVerification};
    }
    QCoro::Task<> logout() override
    {
        ++logoutCalls;
        if (logoutGate) {
            Completion<void> wait = *logoutGate;
            co_await wait;
        }
        if (logoutFailure)
            std::rethrow_exception(logoutFailure);
        co_return;
    }
    QCoro::Task<> sendPasswordResetEmail(QString email) override
    {
        ++resetCalls;
        seen = {email};
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }

    // Set: the remember-me choice stored when a sign-in or sign-up reaches the repository is
    // noted in rememberMeAtLogin.
    std::shared_ptr<RememberMeLocalStorage> rememberMe;
    int loginCalls = 0;
    int signUpCalls = 0;
    int logoutCalls = 0;
    int resetCalls = 0;
    QStringList seen; // the texts of the last request, in the order of the parameters
    std::optional<QByteArray> seenLogo;
    std::optional<bool> rememberMeAtLogin;
    std::optional<Completion<void>> gate; // set: sign-in waits until it opens
    std::optional<Completion<void>> logoutGate; // set: sign-out waits until it opens
    std::exception_ptr failure; // sign-in, sign-up and the reset mail fail with it
    std::exception_ptr logoutFailure;
    bool needsVerification = false; // what a sign-up answers
};

} // namespace quorvel::test
