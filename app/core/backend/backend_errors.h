#pragma once

// Errors of the backend client. Callers tell them apart by type:
//  - AuthError and its kinds: the authentication service answered with an error, or could not
//    be reached (AuthRetryableFetchError);
//  - PostgrestError: the table interface (or a remote procedure) answered with an error;
//  - StorageError, FunctionsError: storage and server functions answered with an error;
//  - TransportError: no answer came (name not found, refused, cut, TLS, time-out);
//  - BackendProtocolError: an answer came that cannot be used (not JSON, cut short, HTML).
// Only the first group carries a message written by the backend itself, so only those are
// worth showing to a user as they are.

#include "core/utils/errors.h"
#include "core/utils/json.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace quorvel {

class BackendError : public std::runtime_error
{
public:
    explicit BackendError(const QString &message, int status = 0)
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_status(status)
    { }

    const QString &message() const noexcept { return m_message; }
    // The HTTP status of the answer, or 0 when no answer came.
    int status() const noexcept { return m_status; }
    // The error's kind as the client reports it (as in "AuthApiError").
    virtual QString typeName() const { return QStringLiteral("BackendError"); }

private:
    QString m_message;
    int m_status;
};

enum class TransportErrorKind {
    hostNotFound,
    connectionRefused,
    connectionClosed,
    secureConnection,
    timedOut,
    // No connection was made within the transport's connect limit (a dead network, a host that
    // drops every packet).
    connectTimedOut,
    networkUnreachable,
    cancelled,
    other,
};

class TransportError : public BackendError
{
public:
    TransportError(TransportErrorKind kind, const QString &message)
        : BackendError(message)
        , m_kind(kind)
    { }
    TransportErrorKind kind() const noexcept { return m_kind; }
    QString typeName() const override { return QStringLiteral("TransportError"); }

private:
    TransportErrorKind m_kind;
};

class BackendProtocolError : public BackendError
{
public:
    using BackendError::BackendError;
    QString typeName() const override { return QStringLiteral("BackendProtocolError"); }
};

class AuthError : public BackendError
{
public:
    AuthError(const QString &message, int status = 0, const QString &code = {})
        : BackendError(message, status)
        , m_code(code)
    { }
    // The service's error code ("invalid_credentials"), when it gave one.
    const QString &code() const noexcept { return m_code; }
    QString typeName() const override { return QStringLiteral("AuthError"); }

private:
    QString m_code;
};

// The authentication service answered with an error of its own.
class AuthApiError : public AuthError
{
public:
    using AuthError::AuthError;
    QString typeName() const override { return QStringLiteral("AuthApiError"); }
};

// The authentication service could not be reached or was unavailable; trying again later may
// work. The message keeps the transport's own words, which the login explanation reads.
class AuthRetryableFetchError : public AuthError
{
public:
    AuthRetryableFetchError(const QString &message, int status, std::optional<TransportErrorKind> kind)
        : AuthError(message, status)
        , m_kind(kind)
    { }
    const std::optional<TransportErrorKind> &transportKind() const noexcept { return m_kind; }
    QString typeName() const override { return QStringLiteral("AuthRetryableFetchError"); }

private:
    std::optional<TransportErrorKind> m_kind;
};

// An operation that needs a signed-in session was called without one.
class AuthSessionMissingError : public AuthError
{
public:
    AuthSessionMissingError()
        : AuthError(QStringLiteral("Auth session missing!"), 400, QStringLiteral("session_not_found"))
    { }
    QString typeName() const override { return QStringLiteral("AuthSessionMissingError"); }
};

class PostgrestError : public BackendError
{
public:
    PostgrestError(
        const QString &message, int status, const QString &code, const QString &details = {}, const QString &hint = {})
        : BackendError(message, status)
        , m_code(code)
        , m_details(details)
        , m_hint(hint)
    { }
    // The PostgreSQL or PostgREST error code ("42703", "PGRST116").
    const QString &code() const noexcept { return m_code; }
    const QString &details() const noexcept { return m_details; }
    const QString &hint() const noexcept { return m_hint; }
    QString typeName() const override { return QStringLiteral("PostgrestException"); }

private:
    QString m_code;
    QString m_details;
    QString m_hint;
};

class StorageError : public BackendError
{
public:
    StorageError(const QString &message, int status, const QString &error = {})
        : BackendError(message, status)
        , m_error(error)
    { }
    // The service's short error name ("Duplicate", "not_found").
    const QString &error() const noexcept { return m_error; }
    QString typeName() const override { return QStringLiteral("StorageException"); }

private:
    QString m_error;
};

class FunctionsError : public BackendError
{
public:
    FunctionsError(const QString &message, int status, Json details)
        : BackendError(message, status)
        , m_details(std::move(details))
    { }
    // The function's answer body (JSON, or the text as a JSON string).
    const Json &details() const noexcept { return m_details; }
    QString typeName() const override { return QStringLiteral("FunctionException"); }

private:
    Json m_details;
};

inline constexpr const char *kNoActiveSessionMessage = "No active session. Please log in again.";

// Remote data sources refuse to send anything without a signed-in user.
class NoActiveSessionError : public UserFacingError
{
public:
    NoActiveSessionError()
        : UserFacingError(QString::fromUtf8(kNoActiveSessionMessage))
    { }
};

} // namespace quorvel
