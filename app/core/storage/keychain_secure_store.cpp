#include "core/storage/keychain_secure_store.h"

#include "core/storage/chunked_secure_store.h"

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>

#include <wincred.h>

#include <string>
#else
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#endif

namespace quorvel {

namespace {

#ifdef Q_OS_WIN
// On Windows the Credential Manager is called directly: qtkeychain would only wrap these three
// calls, and the Windows build then has one library less to build and ship. Generic credentials
// under "<service>/<key>", the value as UTF-8, persisted for the user as qtkeychain does.

std::wstring targetName(const QString &service, const QString &key)
{
    return (service + u'/' + key).toStdWString();
}

std::string failureText(const char *what, const QString &key, DWORD error)
{
    // The key names what was stored; the code is the platform's. Neither is the secret.
    return QStringLiteral("%1 \"%2\" in the secure store failed (Windows error %3)")
        .arg(QString::fromLatin1(what), key)
        .arg(error)
        .toStdString();
}
#else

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
#endif

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{ }

QString KeychainSecureStore::defaultService()
{
    return QStringLiteral(QUORVEL_COMPANY_NAME "/quorvel");
}

#ifdef Q_OS_WIN
QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    const std::wstring target = targetName(m_service, key);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_FOUND)
            co_return std::nullopt;
        throw SecureStoreError(failureText("Reading", key, error));
    }
    const std::unique_ptr<CREDENTIALW, decltype(&CredFree)> owned(credential, &CredFree);
    co_return std::optional<QString>(QString::fromUtf8(
        reinterpret_cast<const char *>(credential->CredentialBlob), qsizetype(credential->CredentialBlobSize)));
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    std::wstring target = targetName(m_service, key);
    QByteArray blob = value.toUtf8();
    CREDENTIALW credential {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    if (!CredWriteW(&credential, 0))
        throw SecureStoreError(failureText("Writing", key, GetLastError()));
    co_return;
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    const std::wstring target = targetName(m_service, key);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD error = GetLastError();
        if (error != ERROR_NOT_FOUND)
            throw SecureStoreError(failureText("Removing", key, error));
    }
    co_return;
}
#else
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
#endif

const Provider<SecureStore> secureStoreProvider("secureStoreProvider",
    [](AppContainer &) { return std::make_shared<ChunkedSecureStore>(std::make_shared<KeychainSecureStore>()); });

} // namespace quorvel
