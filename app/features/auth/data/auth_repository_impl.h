#pragma once

#include "core/config/login_network_diagnosis.h"
#include "features/auth/data/auth_remote_data_source.h"
#include "features/auth/domain/auth_repository.h"

#include <functional>
#include <memory>

namespace quorvel {

class AuthRepositoryImpl : public AuthRepository
{
public:
    // Prepares a picked logo for storage (512-pixel PNG); tests replace it.
    using LogoPreparer = std::function<QCoro::Task<QByteArray>(QByteArray)>;

    explicit AuthRepositoryImpl(
        std::shared_ptr<AuthRemoteDataSource> remote, LoginProbeFunction probe = {}, LogoPreparer prepareLogo = {});

    QCoro::Task<> login(QString email, QString password) override;
    QCoro::Task<SignUpResult> signUp(QString email, QString labName, std::optional<QByteArray> logoBytes,
        QString mobileNumber, QString ownerName, QString password) override;
    QCoro::Task<> logout() override;
    QCoro::Task<> sendPasswordResetEmail(QString email) override;

    // The sentence for an authentication error's message: the first rule whose words the
    // lower-cased message contains, else the message unchanged.
    static QString friendlyMessage(const QString &message);

private:
    std::shared_ptr<AuthRemoteDataSource> m_remote;
    LoginProbeFunction m_probe;
    LogoPreparer m_prepareLogo;
};

} // namespace quorvel
