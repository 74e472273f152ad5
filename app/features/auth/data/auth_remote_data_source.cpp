#include "features/auth/data/auth_remote_data_source.h"

#include "core/backend/branding_storage.h"

namespace quorvel {

QCoro::Task<> AuthRemoteDataSource::login(QString email, QString password)
{
    auto client = m_client;
    QCoro::Task<AuthResponse> signIn = client->auth().signInWithPassword(std::move(email), std::move(password));
    const AuthResponse response = co_await std::move(signIn);
    Q_UNUSED(response);
}

QCoro::Task<AuthResponse> AuthRemoteDataSource::signUp(SignUpRequest request)
{
    auto client = m_client;
    QCoro::Task<AuthResponse> signUp = client->auth().signUp(request.email, request.password, request.toUserMetadata());
    const AuthResponse response = co_await std::move(signUp);
    co_return response;
}

QCoro::Task<> AuthRemoteDataSource::signOut()
{
    auto client = m_client;
    co_await client->auth().signOut();
}

QCoro::Task<> AuthRemoteDataSource::sendPasswordResetEmail(QString email)
{
    auto client = m_client;
    co_await client->auth().resetPasswordForEmail(std::move(email));
}

QCoro::Task<> AuthRemoteDataSource::uploadLabLogo(QString ownerId, QByteArray pngBytes)
{
    auto client = m_client;
    const QString path = BrandingStorage::logoPath(ownerId);
    QCoro::Task<QString> upload = BrandingStorage::uploadPng(client, path, std::move(pngBytes), true);
    co_await std::move(upload);

    const PostgrestQuery update = client->from(QStringLiteral("labs"))
                                      .update(Json {{"logo_path", path}})
                                      .eq(QStringLiteral("owner_id"), ownerId);
    QCoro::Task<Json> run = update.execute();
    const Json rows = co_await std::move(run);
    Q_UNUSED(rows);
}

} // namespace quorvel
