#include "core/backend/backend_client.h"

#include "core/backend/backend_test_support.h"

#include <QSignalSpy>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;
using Reply = FakeHttpTransport::Reply;

namespace {

class AuthClientTest : public BackendClientTest
{
public:
    // A stored session that expires `expiresIn` seconds from the fake now.
    QString storedSession(const QString &access, const QString &refresh, qint64 expiresIn)
    {
        Json json = tokenAnswer(access, refresh, expiresIn);
        json["expires_at"] = clock.now().toSecsSinceEpoch() + expiresIn;
        return dumpJson(json);
    }

    std::exception_ptr failureOf(QCoro::Task<> task)
    {
        try {
            runTask(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
};

} // namespace

TEST_F(AuthClientTest, PasswordSignInSendsTheTextsAsTypedAndKeepsTheSession)
{
    auto client = makeClient();
    QSignalSpy changes(&client->auth(), &AuthClient::authStateChanged);
    transport->on("POST", QStringLiteral("/auth/v1/token"), Reply::json(200, tokenAnswer("acc", "ref")));

    const auto response
        = runTask(client->auth().signInWithPassword(QStringLiteral("owner@lab.test"), QStringLiteral("  pa ss  ")));

    const HttpRequest sent = transport->requests().first();
    EXPECT_EQ(queryValue(sent.url, QStringLiteral("grant_type")), QStringLiteral("password"));
    EXPECT_EQ(parseJson(sent.body), (Json {{"email", "owner@lab.test"}, {"password", "  pa ss  "}}));
    EXPECT_EQ(sent.header("apikey"), kTestKey);
    EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer ") + kTestKey);
    ASSERT_TRUE(response.session);
    EXPECT_EQ(client->requireUserId(), QStringLiteral("11111111-1111-4111-8111-111111111111"));
    EXPECT_EQ(client->currentUser()->email, QStringLiteral("owner@lab.test"));
    EXPECT_EQ(client->auth().currentSession()->expiresAt, clock.now().toSecsSinceEpoch() + 3600);
    ASSERT_TRUE(store->stored);
    EXPECT_EQ(AuthSession::decode(*store->stored, clock.now())->refreshToken, QStringLiteral("ref"));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0][0].value<AuthChangeEvent>(), AuthChangeEvent::signedIn);
}

TEST_F(AuthClientTest, AuthAnswersBecomeTheirErrors)
{
    struct Case
    {
        const char *name;
        Reply reply;
        QString type;
        QString message;
        int status;
    };
    const QList<Case> cases = {
        {"current error shape",
            Reply::json(
                400, Json {{"code", 400}, {"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}}),
            QStringLiteral("AuthApiError"), QStringLiteral("Invalid login credentials"), 400},
        {"older error shape",
            Reply::json(400, Json {{"error", "invalid_grant"}, {"error_description", "Email not confirmed"}}),
            QStringLiteral("AuthApiError"), QStringLiteral("Email not confirmed"), 400},
        {"rate limit without a body", Reply::raw(429, {}), QStringLiteral("AuthApiError"),
            QStringLiteral("Too many requests"), 429},
        {"gateway down", Reply::raw(503, "<html>unavailable</html>"), QStringLiteral("AuthRetryableFetchError"),
            QStringLiteral("Network request failed: the server answered HTTP 503"), 503},
        {"500 without JSON", Reply::raw(500, "<html>oops</html>"), QStringLiteral("BackendProtocolError"),
            QStringLiteral("The server answered with an unexpected response (HTTP 500)."), 500},
        {"500 with JSON", Reply::json(500, Json {{"msg", "Database error saving new user"}}),
            QStringLiteral("AuthApiError"), QStringLiteral("Database error saving new user"), 500},
        {"truncated token answer", Reply::raw(200, R"({"access_token":"abc","refresh_to)", "application/json"),
            QStringLiteral("BackendProtocolError"), QStringLiteral("The server sent an answer that could not be read."),
            200},
        {"token answer nested a hundred thousand levels deep",
            Reply::raw(200,
                R"({"access_token":"abc","refresh_token":"def","expires_in":3600,"token_type":"bearer","user":)"
                R"({"id":"u","email":"a@b.test","user_metadata":{"x":)"
                    + QByteArray(100000, '[') + QByteArray(100000, ']') + "}}}",
                "application/json"),
            QStringLiteral("BackendProtocolError"), QStringLiteral("The server sent an answer that could not be read."),
            200},
        {"name not found", Reply::failure(TransportErrorKind::hostNotFound), QStringLiteral("AuthRetryableFetchError"),
            QStringLiteral("Network request failed: Failed host lookup: 'backend.test'"), 0},
        {"refused", Reply::failure(TransportErrorKind::connectionRefused), QStringLiteral("AuthRetryableFetchError"),
            QStringLiteral("Network request failed: Connection refused (backend.test)"), 0},
        {"TLS", Reply::failure(TransportErrorKind::secureConnection), QStringLiteral("AuthRetryableFetchError"),
            QStringLiteral("Network request failed: TLS handshake failed (backend.test)"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = makeClient();
        transport->on("POST", QStringLiteral("/auth/v1/token"), c.reply);
        const auto error = failureOf([](std::shared_ptr<BackendClient> client) -> QCoro::Task<> {
            co_await client->auth().signInWithPassword(QStringLiteral("a@b.test"), QStringLiteral("pw"));
        }(client));
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const BackendError &e) {
            EXPECT_EQ(e.typeName(), c.type);
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.status(), c.status);
        }
        EXPECT_FALSE(client->auth().currentSession());
        EXPECT_FALSE(store->stored);
    }
}

TEST_F(AuthClientTest, SignUpSendsMetadataAndTellsWhetherASessionCameBack)
{
    const Json metadata {{"lab_name", "City Lab"}, {"owner_name", "Dr Rao"}, {"mobile_number", "+15550100"}};

    // Confirmation required: the answer is the user alone.
    auto client = makeClient();
    transport->on("POST", QStringLiteral("/auth/v1/signup"),
        Reply::json(200, Json {{"id", "u-new"}, {"email", "new@lab.test"}, {"confirmation_sent_at", "x"}}));
    auto pending
        = runTask(client->auth().signUp(QStringLiteral("new@lab.test"), QStringLiteral("Secret#123"), metadata));
    EXPECT_FALSE(pending.session);
    ASSERT_TRUE(pending.user);
    EXPECT_EQ(pending.user->id, QStringLiteral("u-new"));
    EXPECT_FALSE(client->auth().currentSession());
    const Json sent = parseJson(transport->requests().back().body);
    EXPECT_EQ(sent["email"], "new@lab.test");
    EXPECT_EQ(sent["password"], "Secret#123");
    EXPECT_EQ(sent["data"], metadata);
    // The PKCE flow sends a challenge and keeps its verifier on this PC only.
    EXPECT_EQ(sent["code_challenge_method"], "s256");
    EXPECT_EQ(sent["code_challenge"].get<std::string>().size(), 43u);
    EXPECT_FALSE(sent.contains("code_verifier"));

    // Signed in at once: the session becomes the current one.
    transport->on("POST", QStringLiteral("/auth/v1/signup"), Reply::json(200, tokenAnswer("acc", "ref")));
    auto signedIn
        = runTask(client->auth().signUp(QStringLiteral("new@lab.test"), QStringLiteral("Secret#123"), metadata));
    EXPECT_TRUE(signedIn.session);
    EXPECT_EQ(client->requireUserId(), signedIn.user->id);
}

TEST_F(AuthClientTest, SignOutForgetsTheSessionEvenWhenTheServerFails)
{
    struct Case
    {
        const char *name;
        Reply reply;
        bool fails;
    };
    const QList<Case> cases = {
        {"server signs out", Reply::raw(204, {}, {}), false},
        {"session already gone", Reply::json(401, Json {{"msg", "invalid JWT"}}), false},
        {"server error", Reply::json(500, Json {{"msg", "boom"}}), true},
        {"no network", Reply::failure(TransportErrorKind::connectionRefused), true},
        {"no answer", Reply::hang(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store->stored.reset();
        auto client = makeClient();
        signIn(*client, QStringLiteral("acc-out"));
        ASSERT_TRUE(store->stored);
        transport->on("POST", QStringLiteral("/auth/v1/logout"), c.reply);

        auto task = client->auth().signOut();
        // Gone from this PC before the server has answered.
        EXPECT_FALSE(client->auth().currentSession());
        EXPECT_THROW(client->requireUserId(), NoActiveSessionError);
        if (c.reply.kind == Reply::Kind::hang)
            clock.advance(30s);
        const auto error = failureOf(std::move(task));
        EXPECT_EQ(bool(error), c.fails) << (error ? qPrintable(describeError(error)) : "");
        EXPECT_FALSE(store->stored);
        const HttpRequest sent = transport->requestsTo(QStringLiteral("/auth/v1/logout")).back();
        EXPECT_EQ(sent.header("Authorization"), "Bearer acc-out");
    }
}

TEST_F(AuthClientTest, ConcurrentRequestsShareOneRenewalBeforeExpiry)
{
    auto client = makeClient();
    signIn(*client, QStringLiteral("old-access"), QStringLiteral("old-refresh"), 3600);
    transport->clearRequests();
    transport->on(
        "POST", QStringLiteral("/auth/v1/token"), Reply::json(200, tokenAnswer("new-access", "new-refresh")).after(1s));
    transport->on("GET", QStringLiteral("/rest/v1/tests"), Reply::json(200, Json::array()));

    // A minute before expiry the next requests renew the session first, together.
    clock.advance(3540s);
    auto a = client->from(QStringLiteral("tests")).select().execute();
    auto b = client->from(QStringLiteral("tests")).select().execute();
    clock.advance(1s);
    runTask(std::move(a));
    runTask(std::move(b));

    const auto renewals = transport->requestsTo(QStringLiteral("/auth/v1/token"));
    ASSERT_EQ(renewals.size(), 1);
    EXPECT_EQ(queryValue(renewals[0].url, QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
    EXPECT_EQ(parseJson(renewals[0].body), (Json {{"refresh_token", "old-refresh"}}));
    for (const HttpRequest &r : transport->requestsTo(QStringLiteral("/rest/v1/tests")))
        EXPECT_EQ(r.header("Authorization"), "Bearer new-access")
            << r.header("Authorization").toStdString() << "|" << r.header("apikey").toStdString();
    EXPECT_EQ(AuthSession::decode(*store->stored, clock.now())->refreshToken, QStringLiteral("new-refresh"));
}

TEST_F(AuthClientTest, TheTimerRenewsTheSessionAndRetriesWithoutNetwork)
{
    auto client = makeClient();
    signIn(*client, QStringLiteral("a1"), QStringLiteral("r1"), 600);
    transport->clearRequests();

    transport->on("POST", QStringLiteral("/auth/v1/token"), Reply::failure(TransportErrorKind::hostNotFound));
    clock.advance(540s); // a minute before expiry
    ASSERT_TRUE(processEventsUntil(
        [&] { return logMessages().join(QLatin1Char('\n')).contains(QStringLiteral("session renewal failed")); }));
    EXPECT_EQ(transport->requests().size(), 1);
    EXPECT_EQ(client->auth().currentSession()->accessToken, QStringLiteral("a1")) << "kept while the network is down";

    transport->on("POST", QStringLiteral("/auth/v1/token"), Reply::json(200, tokenAnswer("a2", "r2", 600)));
    clock.advance(AuthClient::kRetryInterval);
    ASSERT_TRUE(
        processEventsUntil([&] { return client->auth().currentSession()->accessToken == QLatin1String("a2"); }));
    EXPECT_EQ(transport->requests().size(), 2);
}

TEST_F(AuthClientTest, ALongLivedSessionIsRenewedOnlyNearItsEnd)
{
    auto client = makeClient();
    const qint64 sixtyDays = 60 * 86400;
    signIn(*client, QStringLiteral("a1"), QStringLiteral("r1"), sixtyDays);
    transport->clearRequests();
    transport->on("POST", QStringLiteral("/auth/v1/token"), Reply::json(200, tokenAnswer("a2", "r2", sixtyDays)));

    clock.advance(std::chrono::seconds(sixtyDays - 120));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(transport->requests().isEmpty()) << "the daily timers only wait";
    clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(
        processEventsUntil([&] { return client->auth().currentSession()->accessToken == QLatin1String("a2"); }));
    EXPECT_EQ(transport->requests().size(), 1);
}

TEST_F(AuthClientTest, ARefusedRenewalEndsTheSession)
{
    auto client = makeClient();
    signIn(*client, QStringLiteral("a1"), QStringLiteral("r1"), 30);
    transport->on("POST", QStringLiteral("/auth/v1/token"),
        Reply::json(400,
            Json {
                {"error_code", "refresh_token_not_found"}, {"msg", "Invalid Refresh Token: Refresh Token Not Found"}}));
    transport->on("GET", QStringLiteral("/rest/v1/labs"), Reply::json(200, Json::array()));

    EXPECT_THROW(runTask(client->from(QStringLiteral("labs")).select().execute()), NoActiveSessionError);
    EXPECT_FALSE(client->auth().currentSession());
    EXPECT_FALSE(store->stored);
    EXPECT_TRUE(transport->requestsTo(QStringLiteral("/rest/v1/labs")).isEmpty()) << "nothing sent without a session";
}

TEST_F(AuthClientTest, RecoveringTheStoredSession)
{
    struct Case
    {
        const char *name;
        std::function<void(AuthClientTest &)> arrange;
        bool sessionAfter;
        bool storedAfter;
        QString accessAfter;
    };
    const QList<Case> cases = {
        {"nothing stored", [](AuthClientTest &) {}, false, false, {}},
        {"valid session, no request",
            [](AuthClientTest &t) { t.store->stored = t.storedSession("s-acc", "s-ref", 3000); }, true, true,
            QStringLiteral("s-acc")},
        {"expired, renewed",
            [](AuthClientTest &t) {
                t.store->stored = t.storedSession("s-acc", "s-ref", -10);
                t.transport->on(
                    "POST", QStringLiteral("/auth/v1/token"), Reply::json(200, tokenAnswer("n-acc", "n-ref")));
            },
            true, true, QStringLiteral("n-acc")},
        {"expired, refused",
            [](AuthClientTest &t) {
                t.store->stored = t.storedSession("s-acc", "s-ref", -10);
                t.transport->on("POST", QStringLiteral("/auth/v1/token"),
                    Reply::json(400, Json {{"msg", "Invalid Refresh Token: Already Used"}}));
            },
            false, false, {}},
        {"expired, no network: kept for later",
            [](AuthClientTest &t) {
                t.store->stored = t.storedSession("s-acc", "s-ref", -10);
                t.transport->on("POST", QStringLiteral("/auth/v1/token"), Reply::failure(TransportErrorKind::timedOut));
            },
            true, true, QStringLiteral("s-acc")},
        {"damaged text", [](AuthClientTest &t) { t.store->stored = QStringLiteral("{\"access_token\":\"x\""); }, false,
            false, {}},
        {"not a session", [](AuthClientTest &t) { t.store->stored = QStringLiteral("[1,2,3]"); }, false, false, {}},
        {"store cannot be read", [](AuthClientTest &t) { t.store->failReads = true; }, false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<RecordingSessionStore>();
        transport = std::make_shared<FakeHttpTransport>(clock);
        c.arrange(*this);
        auto client = makeClient();
        runTask(client->initialize());
        EXPECT_EQ(client->auth().currentSession().has_value(), c.sessionAfter);
        EXPECT_EQ(store->stored.has_value(), c.storedAfter);
        if (c.sessionAfter) {
            EXPECT_EQ(client->auth().currentSession()->accessToken, c.accessAfter);
        }
    }
    // Nothing of a session reaches the log.
    for (const QString &line : logMessages()) {
        EXPECT_FALSE(line.contains(QStringLiteral("s-acc")) || line.contains(QStringLiteral("s-ref")))
            << qPrintable(line);
    }
}

TEST_F(AuthClientTest, AStoreWriteIsNeverOvertakenByAnEarlierOne)
{
    // A store whose first write is slow: a sign-out right after a sign-in must still end with
    // nothing stored.
    class SlowStore : public RecordingSessionStore
    {
    public:
        explicit SlowStore(FakeClock &clock)
            : m_clock(clock)
        { }
        QCoro::Task<> persistSession(QString text) override
        {
            co_await m_clock.sleep(5s);
            stored = text;
        }
        FakeClock &m_clock;
    };
    auto slow = std::make_shared<SlowStore>(clock);
    auto client = BackendClient::create(
        {QString::fromLatin1(kTestBackendUrl), QString::fromLatin1(kTestKey)}, transport, slow, clock);
    transport->on("POST", QStringLiteral("/auth/v1/token"), Reply::json(200, tokenAnswer("a", "r")));
    transport->on("POST", QStringLiteral("/auth/v1/logout"), Reply::raw(204, {}, {}));
    auto signInTask = client->auth().signInWithPassword(QStringLiteral("a@b.test"), QStringLiteral("pw"));
    processEventsUntil([&] { return client->auth().currentSession().has_value(); });
    auto signOutTask = client->auth().signOut();
    clock.advance(5s);
    runTask(std::move(signInTask));
    runTask(std::move(signOutTask));
    EXPECT_FALSE(slow->stored);
}
