// The real transport against a scripted HTTP server on loopback: each connection gets one
// behaviour (answer, answer late, answer cut short, close at once, never answer); and against a
// listener that never lets a connection in, as a dead network.

#include "core/backend/backend_client.h"
#include "core/backend/qt_http_transport.h"
#include "core/sync/sync_transport.h"

#include "core/backend/backend_test_support.h"

#include <QElapsedTimer>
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

constexpr std::chrono::milliseconds kLateAnswer {400};

class ScriptedServer : public QObject
{
public:
    enum class Behaviour { answer, answerLate, closeAtOnce, neverAnswer };

    ScriptedServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    void script(Behaviour behaviour, QByteArray answer = {})
    {
        m_behaviour = behaviour;
        m_answer = std::move(answer);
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
            QTimer::singleShot(kLateAnswer, socket, [socket, answer = m_answer] {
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

    QTcpServer m_server;
    Behaviour m_behaviour = Behaviour::answer;
    QByteArray m_answer;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// A loopback listener whose one place for waiting connections is taken and never freed: the
// first packet of a new connection is dropped, as on a dead network, so connecting never ends.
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
    QString url(const char *scheme = "http") const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme), QString::number(m_port));
    }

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
    std::shared_ptr<BackendClient> clientFor(const QString &url, std::chrono::milliseconds requestTimeout = 400ms,
        std::chrono::milliseconds connectLimit = QtHttpTransport::kConnectLimit)
    {
        BackendClientOptions options;
        options.url = url;
        options.key = QString::fromLatin1(kTestKey);
        options.requestTimeout = requestTimeout;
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

// The connect limit (shortened here) tells a network where no connection can be made from a
// server that is slow to answer: the first is "no connection", well before the request's own
// limit; the second is waited for as long as the request may take.
TEST_F(QtHttpTransportTest, AConnectionThatCannotBeMadeEndsAtTheConnectLimit)
{
    FullListener dead;
    ASSERT_TRUE(dead.ready());
    constexpr auto connectLimit = 150ms;
    constexpr auto requestLimit = 3s;

    QElapsedTimer took;
    took.start();
    auto client = clientFor(dead.url(), requestLimit, connectLimit);
    const auto error = failureOf<TransportError>(client->from(QStringLiteral("tests")).select().execute());
    EXPECT_EQ(error.kind(), TransportErrorKind::connectTimedOut) << qPrintable(error.message());
    EXPECT_LT(took.elapsed(), 2000) << "ended by the request's limit, not the connect limit";

    // The sync frame over the same network says there is no connection, not that the server
    // was slow.
    HttpSyncTransport sync(std::make_shared<QtHttpTransport>(nullptr, connectLimit), Clock::system(), [&dead] {
        return SyncEndpoint {dead.url(), QString::fromLatin1(kTestKey)};
    });
    try {
        runTask(sync.post(Json {{"action", "push"}}, requestLimit));
        ADD_FAILURE() << "the post succeeded";
    } catch (const SyncTransportException &e) {
        EXPECT_EQ(e.kind, SyncFailureKind::offline);
        EXPECT_EQ(e.message, QStringLiteral("No internet connection."));
    }

    // Once connected, the limit is over: an answer later than it still arrives.
    server.script(ScriptedServer::Behaviour::answerLate, httpAnswer(200, R"([{"id":"t-1"}])"));
    auto slow = clientFor(local(), requestLimit, connectLimit);
    EXPECT_EQ(runTask(slow->from(QStringLiteral("tests")).select().execute()), Json::parse(R"([{"id":"t-1"}])"));
}
