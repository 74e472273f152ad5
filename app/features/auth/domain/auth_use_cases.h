#pragma once

// One use case per account operation, each a function object over the repository.

#include "features/auth/domain/auth_repository.h"

#include <memory>

namespace quorvel {

class LoginUseCase
{
public:
    explicit LoginUseCase(std::shared_ptr<AuthRepository> repository)
        : m_repository(std::move(repository))
    { }
    QCoro::Task<> operator()(QString email, QString password)
    {
        return m_repository->login(std::move(email), std::move(password));
    }

private:
    std::shared_ptr<AuthRepository> m_repository;
};

class SignUpUseCase
{
public:
    explicit SignUpUseCase(std::shared_ptr<AuthRepository> repository)
        : m_repository(std::move(repository))
    { }
    QCoro::Task<SignUpResult> operator()(QString email, QString labName, std::optional<QByteArray> logoBytes,
        QString mobileNumber, QString ownerName, QString password)
    {
        return m_repository->signUp(std::move(email), std::move(labName), std::move(logoBytes), std::move(mobileNumber),
            std::move(ownerName), std::move(password));
    }

private:
    std::shared_ptr<AuthRepository> m_repository;
};

class ForgotPasswordUseCase
{
public:
    explicit ForgotPasswordUseCase(std::shared_ptr<AuthRepository> repository)
        : m_repository(std::move(repository))
    { }
    QCoro::Task<> operator()(QString email) { return m_repository->sendPasswordResetEmail(std::move(email)); }

private:
    std::shared_ptr<AuthRepository> m_repository;
};

class LogoutUseCase
{
public:
    explicit LogoutUseCase(std::shared_ptr<AuthRepository> repository)
        : m_repository(std::move(repository))
    { }
    // Signs the current user out; this PC forgets the session even when the server cannot be
    // told, and the failure is still reported.
    QCoro::Task<> operator()() { return m_repository->logout(); }
    QCoro::Task<> call() { return m_repository->logout(); }

private:
    std::shared_ptr<AuthRepository> m_repository;
};

} // namespace quorvel
