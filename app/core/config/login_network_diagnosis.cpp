#include "core/config/login_network_diagnosis.h"

#include "core/async/shared_task.h"
#include "core/config/dot_env.h"
#include "core/config/supabase_config_values.h"
#include "core/diagnostics/startup_diagnostics.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace quorvel {

namespace {

const QString kConfigProblem = QStringLiteral(
    "This copy of Quorvel was built with the blank settings from .env.example, so it has no Supabase project to sign "
    "in to. Put your real SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY in the .env file and build Quorvel again (the "
    ".env file is built into the program).");

const QString kPublishableKeyPrefix = QStringLiteral("sb_publishable_");
const QString kJwtStart = QStringLiteral("eyJ");

struct CauseWords
{
    LoginNetworkCause cause;
    QStringList words;
};

// Tested in this order; the first group with any of its words gives the cause. Error numbers
// are matched with their closing bracket, so 121 does not match 1210.
const QList<CauseWords> &causeWords()
{
    static const QList<CauseWords> groups = {
        {LoginNetworkCause::nameNotFound,
            {QStringLiteral("failed host lookup"), QStringLiteral("no such host"),
                QStringLiteral("nodename nor servname"), QStringLiteral("name or service not known"),
                QStringLiteral("temporary failure in name resolution"), QStringLiteral("errno = 11001)"),
                QStringLiteral("errno = 11004)")}},
        {LoginNetworkCause::secureConnection, {QStringLiteral("handshake"), QStringLiteral("certificate")}},
        {LoginNetworkCause::timedOut,
            {QStringLiteral("timed out"), QStringLiteral("timeout"), QStringLiteral("did not properly respond"),
                QStringLiteral("errno = 10060)"), QStringLiteral("errno = 1460)"), QStringLiteral("errno = 121)")}},
        {LoginNetworkCause::cannotConnect,
            {QStringLiteral("connection refused"), QStringLiteral("refused the network connection"),
                QStringLiteral("actively refused"), QStringLiteral("network is unreachable"),
                QStringLiteral("unreachable network"), QStringLiteral("no route to host"),
                QStringLiteral("network location cannot be reached"), QStringLiteral("errno = 10061)"),
                QStringLiteral("errno = 1225)"), QStringLiteral("errno = 10051)"), QStringLiteral("errno = 10065)"),
                QStringLiteral("errno = 1231)")}},
        {LoginNetworkCause::connectionCut,
            {QStringLiteral("connection reset"), QStringLiteral("connection closed"),
                QStringLiteral("connection terminated"), QStringLiteral("connection was aborted"),
                QStringLiteral("forcibly closed"), QStringLiteral("network name is no longer available"),
                QStringLiteral("broken pipe"), QStringLiteral("errno = 10054)"), QStringLiteral("errno = 10053)"),
                QStringLiteral("errno = 10052)"), QStringLiteral("errno = 64)")}},
    };
    return groups;
}

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

QString flagText(const std::optional<LoginConnectionProbe> &probe, bool LoginConnectionProbe::*flag)
{
    if (!probe)
        return QStringLiteral("null");
    return (*probe).*flag ? QStringLiteral("true") : QStringLiteral("false");
}

QCoro::Task<bool> systemLookUp(QString host, std::chrono::milliseconds limit, Clock *clock)
{
    Completion<bool> done;
    auto context = std::make_unique<QObject>();
    const int id = QHostInfo::lookupHost(host, context.get(), [done](const QHostInfo &info) mutable {
        done.setValue(info.error() == QHostInfo::NoError && !info.addresses().isEmpty());
    });
    clock->singleShot(limit, context.get(), [done, id]() mutable {
        QHostInfo::abortHostLookup(id);
        done.setValue(false);
    });
    const bool found = co_await done;
    co_return found;
}

QCoro::Task<bool> systemConnect(QString host, quint16 port, std::chrono::milliseconds limit, Clock *clock)
{
    Completion<bool> done;
    // Deleted later, never inside one of its own signals.
    std::unique_ptr<QTcpSocket, void (*)(QTcpSocket *)> socket(new QTcpSocket, [](QTcpSocket *s) { s->deleteLater(); });
    QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [done]() mutable { done.setValue(true); });
    QObject::connect(
        socket.get(), &QTcpSocket::errorOccurred, socket.get(), [done]() mutable { done.setValue(false); });
    clock->singleShot(limit, socket.get(), [done]() mutable { done.setValue(false); });
    socket->connectToHost(host, port);
    const bool opened = co_await done;
    // Nothing is sent: the probe only tells whether a connection opens.
    socket->abort();
    co_return opened;
}

} // namespace

QString loginNetworkCauseName(LoginNetworkCause cause)
{
    switch (cause) {
    case LoginNetworkCause::nameNotFound:
        return QStringLiteral("nameNotFound");
    case LoginNetworkCause::cannotConnect:
        return QStringLiteral("cannotConnect");
    case LoginNetworkCause::connectionCut:
        return QStringLiteral("connectionCut");
    case LoginNetworkCause::secureConnection:
        return QStringLiteral("secureConnection");
    case LoginNetworkCause::timedOut:
        return QStringLiteral("timedOut");
    case LoginNetworkCause::other:
        break;
    }
    return QStringLiteral("other");
}

std::optional<QString> LoginNetworkDiagnosis::env(const QString &key)
{
    try {
        const auto value = DotEnv::value(key);
        if (!value)
            return std::nullopt;
        return value->trimmed();
    } catch (...) {
        return std::nullopt;
    }
}

bool LoginNetworkDiagnosis::isTemplateUrl(const std::optional<QString> &value)
{
    return value && value->toLower().contains(templateUrlText());
}

bool LoginNetworkDiagnosis::isTemplateKey(const std::optional<QString> &value)
{
    return value && value->toLower().contains(templateKeyText());
}

std::optional<QString> LoginNetworkDiagnosis::hostOf(const std::optional<QString> &url)
{
    if (!url)
        return std::nullopt;
    QString text = url->trimmed();
    while (!text.isEmpty() && isQuote(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && isQuote(text.back()))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    return parsed.host();
}

std::optional<QString> LoginNetworkDiagnosis::configuredHost()
{
    return hostOf(env(QStringLiteral("SUPABASE_URL")));
}

std::optional<QString> LoginNetworkDiagnosis::configProblem()
{
    if (isTemplateUrl(env(QStringLiteral("SUPABASE_URL")))
        || isTemplateKey(env(QStringLiteral("SUPABASE_PUBLISHABLE_KEY"))))
        return kConfigProblem;
    return std::nullopt;
}

QString LoginNetworkDiagnosis::configSummary()
{
    const QString host = configuredHost().value_or(QStringLiteral("unreadable"));
    const QString key = env(QStringLiteral("SUPABASE_PUBLISHABLE_KEY")).value_or(QString());
    QString kind;
    if (key.isEmpty())
        kind = QStringLiteral("no key");
    else if (key.startsWith(kPublishableKeyPrefix))
        kind = kPublishableKeyPrefix + QStringLiteral(" key");
    else if (key.startsWith(kJwtStart))
        kind = QStringLiteral("legacy JWT key");
    else
        kind = QStringLiteral("unrecognised key format");
    auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("project host=%1; %2 (%3 characters); blank-template values: url=%4, key=%5")
        .arg(host, kind, QString::number(key.size()), flag(isTemplateUrl(env(QStringLiteral("SUPABASE_URL")))),
            flag(isTemplateKey(key)));
}

LoginNetworkCause LoginNetworkDiagnosis::classify(const QString &rawMessage)
{
    const QString lower = rawMessage.toLower();
    for (const CauseWords &group : causeWords()) {
        for (const QString &word : group.words) {
            if (lower.contains(word))
                return group.cause;
        }
    }
    return LoginNetworkCause::other;
}

QCoro::Task<LoginConnectionProbe> LoginNetworkDiagnosis::probe(QString host, LoginProbeOptions options)
{
    Clock *clock = options.clock ? options.clock : &Clock::system();
    auto lookUp = options.lookUp;
    if (!lookUp) {
        lookUp = [limit = options.lookupLimit, clock](
                     QString name) { return systemLookUp(std::move(name), limit, clock); };
    }
    auto connect = options.connect;
    if (!connect) {
        connect = [limit = options.connectLimit, clock](
                      QString name, quint16 port) { return systemConnect(std::move(name), port, limit, clock); };
    }

    LoginConnectionProbe result;
    try {
        QCoro::Task<bool> lookUpTask = lookUp(host);
        result.nameFound = co_await withTimeout(std::move(lookUpTask), options.lookupLimit, *clock);
    } catch (...) {
        result.nameFound = false;
    }
    if (!result.nameFound)
        co_return result;
    try {
        QCoro::Task<bool> connectTask = connect(host, options.port);
        result.reachable = co_await withTimeout(std::move(connectTask), options.connectLimit, *clock);
    } catch (...) {
        result.reachable = false;
    }
    co_return result;
}

QString LoginNetworkDiagnosis::messageFor(LoginNetworkCause cause, const std::optional<QString> &host)
{
    const QString server = host ? QLatin1Char('"') + *host + QLatin1Char('"') : QStringLiteral("the Quorvel server");
    const QString address = host ? QStringLiteral("https://") + *host : QStringLiteral("its address");
    QString detail;
    switch (cause) {
    case LoginNetworkCause::nameNotFound:
        detail = QStringLiteral("This PC could not find ") + server
            + QStringLiteral(". If other websites open, the SUPABASE_URL in .env is wrong or its project is paused, or "
                             "your DNS / internet provider does not resolve it (try opening ")
            + address + QStringLiteral(" in a web browser).");
        break;
    case LoginNetworkCause::cannotConnect:
        detail = QStringLiteral("This PC found ") + server
            + QStringLiteral(" but could not open a connection to it. A firewall, antivirus, VPN or proxy is probably "
                             "blocking Quorvel, or your provider blocks the server.");
        break;
    case LoginNetworkCause::connectionCut:
        detail = QStringLiteral("The connection to ") + server
            + QStringLiteral(" was cut while signing in. A firewall, antivirus, proxy or an unstable network is "
                             "probably interrupting it.");
        break;
    case LoginNetworkCause::secureConnection:
        detail = QStringLiteral("A secure connection to ") + server
            + QStringLiteral(" could not be made. Check that this PC's date, time and time zone are right, and whether "
                             "an antivirus or proxy inspects secure connections.");
        break;
    case LoginNetworkCause::timedOut:
        detail = QStringLiteral("There was no answer from ") + server
            + QStringLiteral(" in time. The network may be very slow, or something is blocking it.");
        break;
    case LoginNetworkCause::other:
        detail = QStringLiteral("The sign-in could not be completed. Try again in a moment.");
        break;
    }
    return networkErrorSentence() + QLatin1Char(' ') + detail + QStringLiteral(" Details were saved in ")
        + StartupDiagnostics::logFileName() + QLatin1Char('.');
}

QString LoginNetworkDiagnosis::oneLine(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString line = text;
    line.replace(blanks, QStringLiteral(" "));
    line = line.trimmed();
    if (line.size() > 300)
        line = line.left(300) + QStringLiteral("...");
    return line;
}

QCoro::Task<QString> LoginNetworkDiagnosis::explain(QString errorType, QString rawMessage, LoginProbeFunction probeFn)
{
    QString message;
    bool failed = false;
    try {
        const std::optional<QString> host = configuredHost();
        std::optional<LoginConnectionProbe> result;
        if (host) {
            try {
                QCoro::Task<LoginConnectionProbe> task = probeFn ? probeFn(*host) : probe(*host);
                result = co_await std::move(task);
            } catch (...) {
                result.reset(); // a failed probe counts as no probe
            }
        }
        LoginNetworkCause cause = classify(rawMessage);
        if (result) {
            if (!result->nameFound)
                cause = LoginNetworkCause::nameNotFound;
            else if (!result->reachable)
                cause = LoginNetworkCause::cannotConnect;
            else if (cause == LoginNetworkCause::nameNotFound || cause == LoginNetworkCause::cannotConnect)
                cause = LoginNetworkCause::other; // the probe has just disproved it
        }
        StartupDiagnostics::log(QStringLiteral("Login: network failure (") + errorType + QStringLiteral(") -> ")
            + loginNetworkCauseName(cause) + QStringLiteral("; host=") + host.value_or(QStringLiteral("unknown"))
            + QStringLiteral("; name found=") + flagText(result, &LoginConnectionProbe::nameFound)
            + QStringLiteral("; port 443 reachable=") + flagText(result, &LoginConnectionProbe::reachable)
            + QStringLiteral("; raw=\"") + oneLine(rawMessage) + QLatin1Char('"'));
        message = messageFor(cause, host);
    } catch (...) {
        failed = true;
    }
    if (failed)
        co_return networkErrorSentence();
    co_return message;
}

} // namespace quorvel
