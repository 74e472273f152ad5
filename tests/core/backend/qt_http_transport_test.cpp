// The real transport against a scripted HTTP server on loopback, plain or over TLS: each
// connection gets one behaviour (answer, answer late, answer cut short, close at once, never
// answer); and against a listener that never lets a connection in, as a dead network does.

#include "core/backend/backend_client.h"
#include "core/backend/qt_http_transport.h"
#include "core/sync/sync_transport.h"

#include "core/backend/backend_test_support.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// The self-signed certificate of "localhost" and 127.0.0.1 that the TLS server presents.
QSslCertificate testCertificate()
{
    QFile file(QStringLiteral(QUORVEL_TEST_FIXTURES "/tls/localhost.crt"));
    return file.open(QIODevice::ReadOnly) ? QSslCertificate(&file, QSsl::Pem) : QSslCertificate();
}

// While it lives, this process trusts the test certificate (the transport never ignores a TLS
// error).
class TrustedTestCertificate
{
public:
    TrustedTestCertificate()
        : m_before(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_before;
        trusting.addCaCertificate(testCertificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedTestCertificate() { QSslConfiguration::setDefaultConfiguration(m_before); }

private:
    QSslConfiguration m_before;
};

class ScriptedServer : public QObject
{
public:
    enum class Behaviour { answer, answerLate, closeAtOnce, neverAnswer };

    explicit ScriptedServer(bool tls = false)
    {
        if (tls) {
            auto *secure = new QSslServer(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(testCertificate());
            QFile key(QStringLiteral(QUORVEL_TEST_FIXTURES "/tls/localhost.key"));
            if (key.open(QIODevice::ReadOnly))
                configuration.setPrivateKey(QSslKey(&key, QSsl::Ec));
            secure->setSslConfiguration(configuration);
            m_server = secure;
        } else {
            m_server = new QTcpServer(this);
        }
        m_server->listen(QHostAddress::LocalHost, 0);
        // Over TLS a connection is pending once its handshake is done.
        QObject::connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
            }
        });
    }

    quint16 port() const { return m_server->serverPort(); }
    void script(Behaviour behaviour, QByteArray answer = {}, std::chrono::milliseconds lateBy = {})
    {
        m_behaviour = behaviour;
        m_answer = std::move(answer);
        m_lateBy = lateBy;
    }
    QList<QByteArray> requests;

private:
    void onData(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (buffer.startsWith('\x16')) { // a TLS client hello: answer in plain text, as a plain server would
            socket->write(m_answer);
            socket->disconnectFromHost();
            return;
        }
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end).toLower();
        const qsizetype lengthAt = head.indexOf("content-length:");
        const qsizetype length = lengthAt < 0
            ? 0
            : head.mid(lengthAt + 15, head.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        requests.append(buffer);
        buffer.clear();
        switch (m_behaviour) {
        case Behaviour::answer:
            socket->write(m_answer);
            socket->flush();
            socket->disconnectFromHost();
            break;
        case Behaviour::answerLate:
            QTimer::singleShot(m_lateBy, socket, [socket, answer = m_answer] {
                socket->write(answer);
                socket->flush();
                socket->disconnectFromHost();
            });
            break;
        case Behaviour::closeAtOnce:
            socket->abort();
            break;
        case Behaviour::neverAnswer:
            break;
        }
    }

    QTcpServer *m_server;
    Behaviour m_behaviour = Behaviour::answer;
    QByteArray m_answer;
    std::chrono::milliseconds m_lateBy {};
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// A loopback listener whose one place for connections waiting to be accepted is taken and never
// freed: the kernel drops the first packet of every new connection, as a dead network or a host
// that drops everything does, so connecting never ends.
class FullListener
{
public:
    FullListener()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        m_ready = m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_listener, 0) == 0;
        socklen_t length = sizeof address;
        m_ready = m_ready && ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) == 0;
        m_port = ntohs(address.sin_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        m_ready = m_ready && m_filler >= 0
            && ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~FullListener()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    bool ready() const { return m_ready; }
    QString url(const QString &scheme) const { return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_port); }

private:
    int m_listener = -1;
    int m_filler = -1;
    quint16 m_port = 0;
    bool m_ready = false;
};

QByteArray httpAnswer(
    int status, const QByteArray &body, const QByteArray &type = "application/json", const QByteArray &extra = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type + "\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

class QtHttpTransportTest : public AppSupportTest
{
protected:
    std::shared_ptr<BackendClient> clientFor(const QString &url, std::chrono::milliseconds requestLimit = 400ms,
        std::chrono::milliseconds connectLimit = QtHttpTransport::kConnectLimit)
    {
        BackendClientOptions options;
        options.url = url;
        options.key = QString::fromLatin1(kTestKey);
        options.requestTimeout = requestLimit;
        return BackendClient::create(options, std::make_shared<QtHttpTransport>(nullptr, connectLimit), nullptr);
    }
    QString local() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.port()); }

    ScriptedServer server;
};

} // namespace

TEST_F(QtHttpTransportTest, AnAnswerArrivesWithTheRequestAsSent)
{
    server.script(ScriptedServer::Behaviour::answer, httpAnswer(200, R"([{"id":"t-1"}])"));
    auto client = clientFor(local());
    const Json rows = runTask(client->from(QStringLiteral("tests"))
                                  .insert(Json {{"name", "CBC & ESR"}})
                                  .select()
                                  .eq(QStringLiteral("owner_id"), "a+b")
                                  .execute());
    EXPECT_EQ(rows, Json::parse(R"([{"id":"t-1"}])"));
    ASSERT_EQ(server.requests.size(), 1);
    const QByteArray request = server.requests[0];
    EXPECT_TRUE(request.startsWith("POST /rest/v1/tests?select=%2A&owner_id=eq.a%2Bb HTTP/1.1\r\n"))
        << request.constData();
    EXPECT_TRUE(request.contains("apikey: sb_publishable_test_key\r\n"));
    EXPECT_TRUE(request.contains("Authorization: Bearer sb_publishable_test_key\r\n"));
    EXPECT_TRUE(request.contains("Prefer: return=representation\r\n"));
    EXPECT_TRUE(request.endsWith("\r\n\r\n{\"name\":\"CBC & ESR\"}"));
}

TEST_F(QtHttpTransportTest, FaultsOfARealConnectionBecomeTheirErrors)
{
    struct Case
    {
        const char *name;
        ScriptedServer::Behaviour behaviour;
        QByteArray answer;
        std::optional<TransportErrorKind> transportKind; // none: a BackendProtocolError
    };
    const QList<Case> cases = {
        {"500 with an HTML page", ScriptedServer::Behaviour::answer,
            httpAnswer(500, "<html>Internal error</html>", "text/html"), std::nullopt},
        {"answer cut short", ScriptedServer::Behaviour::answer,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n[{\"id\":", std::nullopt},
        {"redirect is not followed", ScriptedServer::Behaviour::answer,
            httpAnswer(302, {}, "text/plain", "Location: http://127.0.0.1:1/steal\r\n"), std::nullopt},
        {"closed without an answer", ScriptedServer::Behaviour::closeAtOnce, {}, TransportErrorKind::connectionClosed},
        {"no answer at all", ScriptedServer::Behaviour::neverAnswer, {}, TransportErrorKind::timedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.script(c.behaviour, c.answer);
        server.requests.clear();
        auto client = clientFor(local());
        auto task = client->from(QStringLiteral("tests")).select().execute();
        if (c.transportKind)
            EXPECT_EQ(failureOf<TransportError>(std::move(task)).kind(), *c.transportKind);
        else
            failureOf<BackendProtocolError>(std::move(task));
        // Qt sends an idempotent request once more when the first connection closed unanswered.
        EXPECT_GE(server.requests.size(), 1);
        EXPECT_LE(server.requests.size(), 2);
    }
}

TEST_F(QtHttpTransportTest, RefusedAndFailedSecureConnections)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    auto refused = clientFor(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    const auto error = failureOf<TransportError>(refused->from(QStringLiteral("tests")).select().execute());
    EXPECT_EQ(error.kind(), TransportErrorKind::connectionRefused);
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("Connection refused"))) << qPrintable(error.message());

    // A TLS client talking to a plain HTTP server.
    server.script(ScriptedServer::Behaviour::answer, httpAnswer(400, "plain http"));
    auto tls = clientFor(QStringLiteral("https://127.0.0.1:%1").arg(server.port()));
    const auto tlsError = failureOf<TransportError>(tls->from(QStringLiteral("tests")).select().execute());
    EXPECT_EQ(tlsError.kind(), TransportErrorKind::secureConnection) << qPrintable(tlsError.message());
    EXPECT_TRUE(tlsError.message().contains(QStringLiteral("handshake"))) << qPrintable(tlsError.message());
}

// Making the connection has a limit of its own (shortened here, as is the request's), apart from
// the request's: where no connection can be made the request ends at it, as no connection (which
// the sync frame tells as "No internet connection."); a request that connected waits for its
// answer as long as the request may take, and only then ends as not answered in time. Over plain
// HTTP and over TLS alike.
TEST_F(QtHttpTransportTest, TheConnectLimitEndsOnlyARequestThatCouldNotConnect)
{
    constexpr auto connectLimit = 300ms;
    constexpr auto requestLimit = 2s;
    constexpr auto lateBy = 800ms; // past the connect limit, within the request's
    const QByteArray rows = R"([{"id":"t-1"}])";
    TrustedTestCertificate trusted;
    ASSERT_FALSE(testCertificate().isNull());
    FullListener dead;
    ASSERT_TRUE(dead.ready());

    for (const bool tls : {false, true}) {
        const QString scheme = tls ? QStringLiteral("https") : QStringLiteral("http");
        SCOPED_TRACE(scheme.toStdString());
        ScriptedServer slow(tls);
        const QString reachable = QStringLiteral("%1://localhost:%2").arg(scheme).arg(slow.port());

        // No connection: it ends at the connect limit, as no connection.
        auto deadClient = clientFor(dead.url(scheme), requestLimit, connectLimit);
        const auto error = failureOf<TransportError>(deadClient->from(QStringLiteral("tests")).select().execute());
        EXPECT_EQ(error.kind(), TransportErrorKind::connectTimedOut) << qPrintable(error.message());
        HttpSyncTransport sync(std::make_shared<QtHttpTransport>(nullptr, connectLimit), Clock::system(), [&] {
            return SyncEndpoint {dead.url(scheme), QString::fromLatin1(kTestKey)};
        });
        const auto offline = failureOf<SyncTransportException>(sync.post(Json {{"action", "push"}}, requestLimit));
        EXPECT_EQ(offline.kind, SyncFailureKind::offline);
        EXPECT_EQ(offline.message, QStringLiteral("No internet connection."));

        // Connected, answered after the connect limit: the answer arrives.
        slow.script(ScriptedServer::Behaviour::answerLate, httpAnswer(200, rows), lateBy);
        auto client = clientFor(reachable, requestLimit, connectLimit);
        EXPECT_EQ(runTask(client->from(QStringLiteral("tests")).select().execute()), Json::parse(rows));

        // More requests at once than the connections Qt opens to one server (six): those that wait
        // their turn for a connection, past the connect limit, are answered too.
        std::vector<QCoro::Task<Json>> many;
        for (int i = 0; i < 8; ++i)
            many.push_back(client->from(QStringLiteral("tests")).select().execute());
        for (QCoro::Task<Json> &task : many)
            EXPECT_EQ(runTask(std::move(task)), Json::parse(rows));

        // A sync post (with a body, as the migrate actions send) answered after the connect limit.
        HttpSyncTransport toServer(std::make_shared<QtHttpTransport>(nullptr, connectLimit), Clock::system(), [&] {
            return SyncEndpoint {reachable, QString::fromLatin1(kTestKey)};
        });
        slow.script(ScriptedServer::Behaviour::answerLate, httpAnswer(200, R"({"success":true})"), lateBy);
        EXPECT_EQ(runTask(toServer.post(Json {{"action", "push"}}, requestLimit)), Json::parse(R"({"success":true})"));

        // Connected and never answered: only the request's own limit ends it.
        slow.script(ScriptedServer::Behaviour::neverAnswer);
        const auto unanswered
            = failureOf<SyncTransportException>(toServer.post(Json {{"action", "push"}}, requestLimit));
        EXPECT_EQ(unanswered.kind, SyncFailureKind::offline);
        EXPECT_EQ(unanswered.message, QStringLiteral("The server did not answer in time."));
    }
}
