#pragma once

// The account calls to the backend. Every operation lets the backend client's own error pass
// through unchanged; the repository turns it into a sentence.

#include "core/backend/backend_client.h"
#include "core/di/app_container.h"
#include "features/auth/domain/sign_up_request.h"

#include <memory>

namespace quorvel {

class AuthRemoteDataSource
{
public:
    explicit AuthRemoteDataSource(std::shared_ptr<BackendClient> client)
        : m_client(std::move(client))
    { }
    virtual ~AuthRemoteDataSource() = default;

    // Password sign-in with exactly these texts.
    virtual QCoro::Task<> login(QString email, QString password);
    // Account creation with the request's metadata; no redirect address.
    virtual QCoro::Task<AuthResponse> signUp(SignUpRequest request);
    virtual QCoro::Task<> signOut();
    // The reset mail, without a redirect address.
    virtual QCoro::Task<> sendPasswordResetEmail(QString email);
    // Stores the PNG as "<ownerId>/logo.png" (replacing an older one) and points the lab's row
    // at it.
    virtual QCoro::Task<> uploadLabLogo(QString ownerId, QByteArray pngBytes);

protected:
    AuthRemoteDataSource() = default; // for fakes

private:
    std::shared_ptr<BackendClient> m_client;
};

} // namespace quorvel
