#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// Where the backend client keeps its session between runs. The client calls it when it starts
// (to resume), whenever the session changes (sign-in, refresh) and when the user signs out.
class SessionStore
{
public:
    virtual ~SessionStore() = default;

    virtual QCoro::Task<> initialize() { co_return; }
    virtual QCoro::Task<bool> hasAccessToken() = 0;
    // The stored session text, or none.
    virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
    virtual QCoro::Task<> persistSession(QString sessionText) = 0;
    virtual QCoro::Task<> removePersistedSession() = 0;
};

// Keeps the session for this run only (nothing survives the process).
class EphemeralSessionStore final : public SessionStore
{
public:
    QCoro::Task<bool> hasAccessToken() override { co_return false; }
    QCoro::Task<std::optional<QString>> accessToken() override { co_return std::nullopt; }
    QCoro::Task<> persistSession(QString) override { co_return; }
    QCoro::Task<> removePersistedSession() override { co_return; }
};

} // namespace quorvel
