#include "core/config/login_network_diagnosis.h"

#include "core/config/config_test_support.h"

#include <QTcpServer>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

class LoginNetworkDiagnosisTest : public ConfigTest
{
protected:
    void configure(const QByteArray &url)
    {
        writeEnv("SUPABASE_URL=" + url + "\nSUPABASE_PUBLISHABLE_KEY=sb_publishable_k\n");
        DotEnv::load();
    }

    static LoginProbeFunction fixedProbe(std::optional<LoginConnectionProbe> result, int *calls = nullptr)
    {
        return [result, calls](QString) -> QCoro::Task<LoginConnectionProbe> {
            if (calls)
                ++*calls;
            if (!result)
                throw std::runtime_error("probe failed");
            co_return *result;
        };
    }

    QString explainLog() { return logMessages().filter(QStringLiteral("Login: network failure")).value(0); }
};

const QString kNetwork = QStringLiteral("Network error. Please check your connection and try again.");
const QString kLogTail = QStringLiteral(" Details were saved in quorvel_startup.log.");

} // namespace

TEST(LoginNetworkClassifyTest, TheFirstMatchingGroupGivesTheCause)
{
    struct Case
    {
        QString message;
        LoginNetworkCause cause;
    };
    const QList<Case> cases = {
        {QStringLiteral("ClientException: Failed host lookup: 'abc.supabase.co'"), LoginNetworkCause::nameNotFound},
        {QStringLiteral("getaddrinfo: Name or service not known"), LoginNetworkCause::nameNotFound},
        {QStringLiteral("SocketException: No such host is known. (OS Error, errno = 11001)"),
            LoginNetworkCause::nameNotFound},
        {QStringLiteral("HandshakeException: Handshake error in client"), LoginNetworkCause::secureConnection},
        {QStringLiteral("CERTIFICATE_VERIFY_FAILED: unable to get local issuer"), LoginNetworkCause::secureConnection},
        {QStringLiteral("TLS handshake failed and the connection timed out"), LoginNetworkCause::secureConnection},
        {QStringLiteral("Connection timed out (backend.test)"), LoginNetworkCause::timedOut},
        {QStringLiteral("The semaphore timeout period has expired. (errno = 121)"), LoginNetworkCause::timedOut},
        {QStringLiteral("Connection refused (backend.test)"), LoginNetworkCause::cannotConnect},
        {QStringLiteral("No connection could be made because the target machine actively refused it"),
            LoginNetworkCause::cannotConnect},
        {QStringLiteral("Network is unreachable"), LoginNetworkCause::cannotConnect},
        {QStringLiteral("OS Error: errno = 1231)"), LoginNetworkCause::cannotConnect},
        {QStringLiteral("Connection reset by peer"), LoginNetworkCause::connectionCut},
        {QStringLiteral("Connection closed before the answer was complete"), LoginNetworkCause::connectionCut},
        {QStringLiteral("An existing connection was forcibly closed by the remote host"),
            LoginNetworkCause::connectionCut},
        {QStringLiteral("write failed: Broken pipe (errno = 64)"), LoginNetworkCause::connectionCut},
        {QStringLiteral("SocketException (errno = 1210)"), LoginNetworkCause::other},
        {QStringLiteral("errno = 1213) not a number we know"), LoginNetworkCause::other},
        {QStringLiteral("Network request failed: the server answered HTTP 503"), LoginNetworkCause::other},
        {QString(), LoginNetworkCause::other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.message));
        EXPECT_EQ(LoginNetworkDiagnosis::classify(c.message), c.cause);
    }
}

TEST_F(LoginNetworkDiagnosisTest, TheProbeOverrulesTheTextAndOneLineIsLogged)
{
    configure("https://abc.supabase.co");
    struct Case
    {
        const char *name;
        QString raw;
        std::optional<LoginConnectionProbe> probe; // none: the probe fails
        LoginNetworkCause cause;
        QString flags;
    };
    const QList<Case> cases = {
        {"name error disproved", QStringLiteral("Failed host lookup: 'abc.supabase.co'"),
            LoginConnectionProbe {true, true}, LoginNetworkCause::other,
            QStringLiteral("name found=true; port 443 reachable=true")},
        {"name error confirmed", QStringLiteral("Failed host lookup: 'abc.supabase.co'"),
            LoginConnectionProbe {false, false}, LoginNetworkCause::nameNotFound,
            QStringLiteral("name found=false; port 443 reachable=false")},
        {"reset kept", QStringLiteral("Connection reset by peer"), LoginConnectionProbe {true, true},
            LoginNetworkCause::connectionCut, QStringLiteral("name found=true; port 443 reachable=true")},
        {"blocked port", QStringLiteral("Connection timed out"), LoginConnectionProbe {true, false},
            LoginNetworkCause::cannotConnect, QStringLiteral("name found=true; port 443 reachable=false")},
        {"refusal disproved", QStringLiteral("Connection refused"), LoginConnectionProbe {true, true},
            LoginNetworkCause::other, QStringLiteral("name found=true; port 443 reachable=true")},
        {"handshake before time-out", QStringLiteral("handshake failed after the read timed out"),
            LoginConnectionProbe {true, true}, LoginNetworkCause::secureConnection,
            QStringLiteral("name found=true; port 443 reachable=true")},
        {"failed probe counts as none", QStringLiteral("Connection refused"), std::nullopt,
            LoginNetworkCause::cannotConnect, QStringLiteral("name found=null; port 443 reachable=null")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        const QString text = runTask(
            LoginNetworkDiagnosis::explain(QStringLiteral("AuthRetryableFetchError"), c.raw, fixedProbe(c.probe)));
        EXPECT_EQ(text, LoginNetworkDiagnosis::messageFor(c.cause, QStringLiteral("abc.supabase.co")));
        EXPECT_TRUE(text.startsWith(kNetwork + QLatin1Char(' ')));
        EXPECT_TRUE(text.endsWith(kLogTail));
        EXPECT_EQ(explainLog(),
            QStringLiteral("Login: network failure (AuthRetryableFetchError) -> ") + loginNetworkCauseName(c.cause)
                + QStringLiteral("; host=abc.supabase.co; ") + c.flags + QStringLiteral("; raw=\"") + c.raw
                + QLatin1Char('"'));
    }

    // The texts a user reads for the two edge cases worth reading in full.
    EXPECT_EQ(LoginNetworkDiagnosis::messageFor(LoginNetworkCause::other, QStringLiteral("abc.supabase.co")),
        kNetwork + QStringLiteral(" The sign-in could not be completed. Try again in a moment.") + kLogTail);
    EXPECT_EQ(LoginNetworkDiagnosis::messageFor(LoginNetworkCause::nameNotFound, QStringLiteral("abc.supabase.co")),
        kNetwork
            + QStringLiteral(" This PC could not find \"abc.supabase.co\". If other websites open, the SUPABASE_URL "
                             "in .env is wrong or its project is paused, or your DNS / internet provider does not "
                             "resolve it (try opening https://abc.supabase.co in a web browser).")
            + kLogTail);
}

TEST_F(LoginNetworkDiagnosisTest, WithoutAnAddressNoProbeRuns)
{
    for (const QByteArray &url : {QByteArray("not a url"), QByteArray("\"\"")}) {
        SCOPED_TRACE(url.constData());
        clearLog();
        configure(url);
        int calls = 0;
        const QString text = runTask(LoginNetworkDiagnosis::explain(QStringLiteral("AuthRetryableFetchError"),
            QStringLiteral("Connection timed out"), fixedProbe(LoginConnectionProbe {true, true}, &calls)));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(text,
            kNetwork
                + QStringLiteral(" There was no answer from the Quorvel server in time. The network may be "
                                 "very slow, or something is blocking it.")
                + kLogTail);
        EXPECT_EQ(explainLog(),
            QStringLiteral("Login: network failure (AuthRetryableFetchError) -> timedOut; "
                           "host=unknown; name found=null; port 443 reachable=null; "
                           "raw=\"Connection timed out\""));
    }
    EXPECT_TRUE(LoginNetworkDiagnosis::messageFor(LoginNetworkCause::nameNotFound, std::nullopt)
                    .contains(QStringLiteral("could not find the Quorvel server")));
    EXPECT_TRUE(LoginNetworkDiagnosis::messageFor(LoginNetworkCause::nameNotFound, std::nullopt)
                    .contains(QStringLiteral("(try opening its address in a web browser)")));
}

TEST_F(LoginNetworkDiagnosisTest, LongRawMessagesAreLoggedOnOneLine)
{
    configure("https://abc.supabase.co");
    QString raw;
    for (int i = 0; i < 50; ++i)
        raw += QStringLiteral("line %1\r\n\t").arg(i % 10);
    raw = raw.left(500);
    const QString line = LoginNetworkDiagnosis::oneLine(raw);
    EXPECT_EQ(line.size(), 303);
    EXPECT_TRUE(line.endsWith(QStringLiteral("...")));
    EXPECT_FALSE(
        line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\t')) || line.contains(QStringLiteral("  ")));
    EXPECT_EQ(LoginNetworkDiagnosis::oneLine(QStringLiteral("  a \n\n b  ")), QStringLiteral("a b"));

    runTask(LoginNetworkDiagnosis::explain(
        QStringLiteral("AuthRetryableFetchError"), raw, fixedProbe(LoginConnectionProbe {true, true})));
    EXPECT_TRUE(explainLog().endsWith(QStringLiteral("raw=\"") + line + QLatin1Char('"')));
}

TEST_F(LoginNetworkDiagnosisTest, TheProbeLooksUpThenConnectsWithinItsLimits)
{
    // Real look-up and connection on loopback: an open port and a closed one.
    QTcpServer open;
    ASSERT_TRUE(open.listen(QHostAddress::LocalHost, 0));
    LoginProbeOptions options;
    options.port = open.serverPort();
    auto reached = runTask(LoginNetworkDiagnosis::probe(QStringLiteral("127.0.0.1"), options));
    EXPECT_TRUE(reached.nameFound);
    EXPECT_TRUE(reached.reachable);
    auto byName = runTask(LoginNetworkDiagnosis::probe(QStringLiteral("localhost"), options));
    EXPECT_TRUE(byName.nameFound);

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    options.port = closed.serverPort();
    closed.close();
    auto refused = runTask(LoginNetworkDiagnosis::probe(QStringLiteral("127.0.0.1"), options));
    EXPECT_TRUE(refused.nameFound);
    EXPECT_FALSE(refused.reachable);

    // A look-up that never answers costs 3 s, and then no connection is tried.
    FakeClock clock;
    int connects = 0;
    LoginProbeOptions hanging;
    hanging.clock = &clock;
    hanging.lookUp = [](QString) -> QCoro::Task<bool> {
        co_await Completion<void>(); // never
        co_return true;
    };
    hanging.connect = [&connects](QString, quint16) -> QCoro::Task<bool> {
        ++connects;
        co_return true;
    };
    auto lookUp = LoginNetworkDiagnosis::probe(QStringLiteral("abc.supabase.co"), hanging);
    clock.advance(2999ms);
    clock.advance(1ms);
    auto lost = runTask(std::move(lookUp));
    EXPECT_FALSE(lost.nameFound);
    EXPECT_FALSE(lost.reachable);
    EXPECT_EQ(connects, 0);

    // A connection that never opens costs 4 s.
    hanging.lookUp = [](QString) -> QCoro::Task<bool> { co_return true; };
    hanging.connect = [](QString, quint16) -> QCoro::Task<bool> {
        co_await Completion<void>();
        co_return true;
    };
    auto connect = LoginNetworkDiagnosis::probe(QStringLiteral("abc.supabase.co"), hanging);
    clock.advance(4000ms);
    auto silent = runTask(std::move(connect));
    EXPECT_TRUE(silent.nameFound);
    EXPECT_FALSE(silent.reachable);
}

TEST_F(LoginNetworkDiagnosisTest, TheBlankTemplateIsRecognisedInAnyCase)
{
    struct Case
    {
        QByteArray env;
        bool problem;
    };
    const QList<Case> cases = {
        {"SUPABASE_URL=https://YOUR-PROJECT-REF.supabase.co\nSUPABASE_PUBLISHABLE_KEY=sb_publishable_real\n", true},
        {"SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=Your-Publishable-Key\n", true},
        {"SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=sb_publishable_real\n", false},
        {"SUPABASE_PUBLISHABLE_KEY=sb_publishable_real\n", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env.constData());
        writeEnv(c.env);
        DotEnv::load();
        const auto problem = LoginNetworkDiagnosis::configProblem();
        EXPECT_EQ(problem.has_value(), c.problem);
        if (problem) {
            EXPECT_EQ(*problem,
                QStringLiteral("This copy of Quorvel was built with the blank settings from .env.example, so it "
                               "has no Supabase project to sign in to. Put your real SUPABASE_URL and "
                               "SUPABASE_PUBLISHABLE_KEY in the .env file and build Quorvel again (the .env file "
                               "is built into the program)."));
        }
    }
    // Not loaded: nothing to say, and nothing fails.
    DotEnv::resetForTesting();
    EXPECT_FALSE(LoginNetworkDiagnosis::configProblem());
    EXPECT_FALSE(LoginNetworkDiagnosis::configuredHost());
}

TEST(LoginNetworkHostTest, HostOfAnAddress)
{
    const QList<std::pair<std::optional<QString>, std::optional<QString>>> cases = {
        {QStringLiteral(" \"https://abc.supabase.co/\" "), QStringLiteral("abc.supabase.co")},
        {QStringLiteral("'http://127.0.0.1:54321'"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("https://[::1]:8443"), QStringLiteral("::1")},
        {QStringLiteral("not a url"), std::nullopt},
        {QStringLiteral("https://"), std::nullopt},
        {QStringLiteral("\"\""), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[url, host] : cases) {
        SCOPED_TRACE(qPrintable(url.value_or(QStringLiteral("<none>"))));
        EXPECT_EQ(LoginNetworkDiagnosis::hostOf(url), host);
    }
}
