#pragma once

// The device's sync token, kept in the secure store and, once read, in memory. A store that
// cannot be read is told apart from one that holds no token: the first raises
// SyncCredentialUnreadable (a run then waits), the second gives none (a run then enrols).

#include "core/async/clock.h"
#include "core/storage/secure_store.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

class SyncCredentialUnreadable : public std::runtime_error
{
public:
    explicit SyncCredentialUnreadable(QString cause);
    // Why the store could not be read: an error type and its message, never a stored value.
    const QString &cause() const { return m_cause; }

private:
    QString m_cause;
};

class SyncCredentialStore
{
public:
    static constexpr const char *kKey = "jygekju_kuar_ismlv";
    static constexpr std::chrono::milliseconds kCallLimit {5000};

    explicit SyncCredentialStore(std::shared_ptr<SecureStore> store, Clock &clock = Clock::system());

    // The cached token, else the stored one (cached when not empty); none when none is stored.
    QCoro::Task<std::optional<QString>> read();
    // Nothing is cached when the write fails; the failure reaches the caller.
    QCoro::Task<> save(QString token);
    // Forgets the cached token, then removes the stored one; never fails.
    QCoro::Task<> clear();
    // None when the secure store can keep a token at all; otherwise what failed, for the log.
    // Never fails.
    QCoro::Task<std::optional<QString>> storeProblem();

    // 43 characters of A-Z, a-z, 0-9, "_" and "-".
    static bool isWellFormed(const QString &token);

private:
    std::shared_ptr<SecureStore> m_store;
    Clock &m_clock;
    std::optional<QString> m_cached;
};

} // namespace quorvel
