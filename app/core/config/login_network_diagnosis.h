#pragma once

// Two things the login screen needs to explain a failure: the checks of the built-in backend
// settings (a blank build, the configured host, the one-line summary for the log), and, when a
// sign-in could not reach the backend, the likely cause in plain words — taken from the error's
// text and corrected by a quick probe of the host (a DNS look-up, then a TCP connection).

#include "core/async/clock.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

enum class LoginNetworkCause { nameNotFound, cannotConnect, connectionCut, secureConnection, timedOut, other };

// "nameNotFound", ... as the diagnostic line writes a cause.
QString loginNetworkCauseName(LoginNetworkCause cause);

struct LoginConnectionProbe
{
    bool nameFound = false;
    bool reachable = false;
};

using LoginProbeFunction = std::function<QCoro::Task<LoginConnectionProbe>(QString host)>;

// How a probe looks and connects; tests replace the look-up and the connection and move a fake
// clock past the limits.
struct LoginProbeOptions
{
    quint16 port = 443;
    std::chrono::milliseconds lookupLimit {3000};
    std::chrono::milliseconds connectLimit {4000};
    Clock *clock = &Clock::system();
    // True when the name resolves to at least one address.
    std::function<QCoro::Task<bool>(QString host)> lookUp;
    // True when a TCP connection opens; the connection is closed at once.
    std::function<QCoro::Task<bool>(QString host, quint16 port)> connect;
};

class LoginNetworkDiagnosis
{
public:
    // The placeholder texts of .env.example, recognised in any letter case.
    static QString templateUrlText() { return QStringLiteral("your-project-ref.supabase.co"); }
    static QString templateKeyText() { return QStringLiteral("your-publishable-key"); }
    static QString networkErrorSentence()
    {
        return QStringLiteral("Network error. Please check your connection and try again.");
    }

    static std::optional<QString> configProblem();
    static std::optional<QString> configuredHost();
    // "project host=<host>; <key kind> (<n> characters); blank-template values: url=<b>, key=<b>".
    // The key itself never appears.
    static QString configSummary();
    static bool isTemplateUrl(const std::optional<QString> &value);
    static bool isTemplateKey(const std::optional<QString> &value);
    static std::optional<QString> hostOf(const std::optional<QString> &url);
    // The trimmed value of a key, or none; never fails.
    static std::optional<QString> env(const QString &key);

    // The user text for a sign-in that could not reach the backend; writes one diagnostic line.
    // Never fails. `probe` defaults to the real probe.
    static QCoro::Task<QString> explain(QString errorType, QString rawMessage, LoginProbeFunction probe = {});
    static LoginNetworkCause classify(const QString &rawMessage);
    // Never fails: a failed look-up or connection, or one past its limit, counts as false.
    static QCoro::Task<LoginConnectionProbe> probe(QString host, LoginProbeOptions options = {});
    static QString messageFor(LoginNetworkCause cause, const std::optional<QString> &host);
    static QString oneLine(const QString &text);
};

} // namespace quorvel
