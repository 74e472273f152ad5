#include "core/sync/sync_credential_store.h"

#include "core/async/shared_task.h"
#include "core/utils/errors.h"

namespace quorvel {

SyncCredentialUnreadable::SyncCredentialUnreadable(QString cause)
    : std::runtime_error(QStringLiteral("SyncCredentialUnreadable(%1)").arg(cause).toStdString())
    , m_cause(std::move(cause))
{ }

SyncCredentialStore::SyncCredentialStore(std::shared_ptr<SecureStore> store, Clock &clock)
    : m_store(std::move(store))
    , m_clock(clock)
{ }

QCoro::Task<std::optional<QString>> SyncCredentialStore::read()
{
    if (m_cached)
        co_return std::optional<QString>(m_cached);
    std::optional<QString> stored;
    try {
        QCoro::Task<std::optional<QString>> reading
            = withTimeout(m_store->read(QString::fromLatin1(kKey)), kCallLimit, m_clock);
        stored = co_await std::move(reading);
    } catch (...) {
        throw SyncCredentialUnreadable(describeError(std::current_exception()));
    }
    if (!stored || stored->isEmpty())
        co_return std::nullopt;
    m_cached = stored;
    co_return stored;
}

QCoro::Task<> SyncCredentialStore::save(QString token)
{
    QCoro::Task<> writing = withTimeout(m_store->write(QString::fromLatin1(kKey), token), kCallLimit, m_clock);
    co_await std::move(writing);
    m_cached = token;
}

QCoro::Task<> SyncCredentialStore::clear()
{
    m_cached.reset();
    try {
        QCoro::Task<> removing = withTimeout(m_store->remove(QString::fromLatin1(kKey)), kCallLimit, m_clock);
        co_await std::move(removing);
    } catch (...) { }
}

QCoro::Task<std::optional<QString>> SyncCredentialStore::storeProblem()
{
    QCoro::Task<std::optional<QString>> checking = secureStoreProblem(m_store, kCallLimit, m_clock);
    co_return co_await std::move(checking);
}

bool SyncCredentialStore::isWellFormed(const QString &token)
{
    if (token.size() != 43)
        return false;
    for (const QChar c : token) {
        const char16_t u = c.unicode();
        const bool ok
            = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace quorvel
