#include "core/storage/keychain_secure_store.h"

#include "core/storage/chunked_secure_store.h"

#include <memory>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace quorvel {

namespace {

template<typename Job>
std::unique_ptr<Job> makeJob(const QString &service, const QString &key)
{
    auto job = std::make_unique<Job>(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // secrets never go to a plain settings file
    job->setKey(key);
    return job;
}

std::string failureText(const char *what, const QString &key, const QKeychain::Job &job)
{
    // The key names what was stored; the job's message is the platform's. Neither is the secret.
    return QStringLiteral("%1 \"%2\" in the secure store failed (%3): %4")
        .arg(QString::fromLatin1(what), key)
        .arg(int(job.error()))
        .arg(job.errorString())
        .toStdString();
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{ }

QString KeychainSecureStore::defaultService()
{
    return QStringLiteral(QUORVEL_COMPANY_NAME "/quorvel");
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    QKeychain::ReadPasswordJob *raw = job.get();
    raw->start();
    co_await qCoro(raw, &QKeychain::Job::finished);
    if (raw->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (raw->error() != QKeychain::NoError)
        throw SecureStoreError(failureText("Reading", key, *raw));
    co_return std::optional<QString>(raw->textData());
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    QKeychain::WritePasswordJob *raw = job.get();
    raw->setTextData(value);
    raw->start();
    co_await qCoro(raw, &QKeychain::Job::finished);
    if (raw->error() != QKeychain::NoError)
        throw SecureStoreError(failureText("Writing", key, *raw));
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    QKeychain::DeletePasswordJob *raw = job.get();
    raw->start();
    co_await qCoro(raw, &QKeychain::Job::finished);
    if (raw->error() != QKeychain::NoError && raw->error() != QKeychain::EntryNotFound)
        throw SecureStoreError(failureText("Removing", key, *raw));
}

const Provider<SecureStore> secureStoreProvider("secureStoreProvider",
    [](AppContainer &) { return std::make_shared<ChunkedSecureStore>(std::make_shared<KeychainSecureStore>()); });

} // namespace quorvel
