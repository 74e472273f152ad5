#include "core/sync/sync_transport.h"

#include "core/config/supabase_config_values.h"

#include "support/fake_http_transport.h"
#include "support/test_support.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcd"); // 42
const QString kKey = QStringLiteral("sb_publishable_test");

class SyncTransportTest : public AppSupportTest
{
protected:
    std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>(clock);
    FakeClock clock;
    QString baseUrl = QStringLiteral("https://lab.example.test");

    HttpSyncTransport transport()
    {
        return HttpSyncTransport(http, clock, [this] { return SyncEndpoint {baseUrl, kKey}; });
    }

    void answer(FakeHttpTransport::Reply reply)
    {
        http->on("POST", QStringLiteral("/functions/v1/offline-sync"), reply);
    }

    // The exception a post raises, or a test failure when it succeeds.
    SyncTransportException postFailure(std::chrono::milliseconds timeout = HttpSyncTransport::kDefaultTimeout)
    {
        HttpSyncTransport t = transport();
        try {
            runTaskAdvancing(t.post(Json {{"action", "push"}}, timeout, kToken), clock, 1s);
        } catch (const SyncTransportException &e) {
            return e;
        }
        ADD_FAILURE() << "the post succeeded";
        return SyncTransportException(SyncFailureKind::server, QString());
    }
};

TEST_F(SyncTransportTest, AnswersMapToKindsMessagesAndRetryTimes)
{
    struct Case
    {
        const char *label;
        FakeHttpTransport::Reply reply;
        SyncFailureKind kind;
        QString message;
        std::optional<qint64> retryAfter;
        std::optional<QString> code;
    };
    using Reply = FakeHttpTransport::Reply;
    const std::vector<Case> cases {
        {"200 with success false", Reply::json(200, Json {{"success", false}, {"message", "Not today."}}),
            SyncFailureKind::server, QStringLiteral("Not today."), {}, {}},
        {"200 without a message", Reply::json(200, Json {{"success", false}}), SyncFailureKind::server,
            QStringLiteral("The server answered 200."), {}, {}},
        {"200 whose success is the text true", Reply::json(200, Json {{"success", "true"}}), SyncFailureKind::server,
            QStringLiteral("The server answered 200."), {}, {}},
        {"200 with a list", Reply::json(200, Json::array({1, 2})), SyncFailureKind::server,
            QStringLiteral("The server answered 200."), {}, {}},
        {"200 with HTML", Reply::raw(200, "<html>hi</html>"), SyncFailureKind::server,
            QStringLiteral("The server answered 200."), {}, {}},
        {"400", Reply::json(400, Json {{"success", false}, {"message", "Item 3 is malformed."}}),
            SyncFailureKind::badRequest, QStringLiteral("Item 3 is malformed."), {}, {}},
        {"413", Reply::raw(413, ""), SyncFailureKind::badRequest, QStringLiteral("The server answered 413."), {}, {}},
        {"401", Reply::json(401, Json {{"message", 5}}), SyncFailureKind::unauthorized,
            QStringLiteral("The server answered 401."), {}, {}},
        {"403", Reply::json(403, Json::object()), SyncFailureKind::forbidden,
            QStringLiteral("The server answered 403."), {}, {}},
        {"404", Reply::raw(404, "Not found", "text/plain"), SyncFailureKind::notReady,
            QStringLiteral("The server answered 404."), {}, {}},
        {"409", Reply::json(409, Json {{"code", "ALREADY_ENROLLED"}}), SyncFailureKind::alreadyEnrolled,
            QStringLiteral("The server answered 409."), {}, QStringLiteral("ALREADY_ENROLLED")},
        {"429 with retryAfter 90", Reply::json(429, Json {{"retryAfter", 90}}), SyncFailureKind::rateLimited,
            QStringLiteral("The server answered 429."), 90, {}},
        {"429 with retryAfter 0", Reply::json(429, Json {{"retryAfter", 0}}), SyncFailureKind::rateLimited,
            QStringLiteral("The server answered 429."), 1, {}},
        {"429 with retryAfter 7200", Reply::json(429, Json {{"retryAfter", 7200}}), SyncFailureKind::rateLimited,
            QStringLiteral("The server answered 429."), 3600, {}},
        {"429 with a fraction", Reply::json(429, Json {{"retryAfter", 12.9}}), SyncFailureKind::rateLimited,
            QStringLiteral("The server answered 429."), 12, {}},
        {"429 with a header of 120", Reply::json(429, Json::object(), {{"Retry-After", "120"}}),
            SyncFailureKind::rateLimited, QStringLiteral("The server answered 429."), 120, {}},
        {"429 with a header in date form",
            Reply::json(429, Json::object(), {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}),
            SyncFailureKind::rateLimited, QStringLiteral("The server answered 429."), {}, {}},
        {"429 whose answer wins over the header", Reply::json(429, Json {{"retryAfter", 30}}, {{"retry-after", "120"}}),
            SyncFailureKind::rateLimited, QStringLiteral("The server answered 429."), 30, {}},
        {"503 not ready", Reply::json(503, Json {{"code", "SERVER_NOT_READY"}, {"message", "Soon."}}),
            SyncFailureKind::notReady, QStringLiteral("Soon."), {}, QStringLiteral("SERVER_NOT_READY")},
        {"503 of another kind", Reply::json(503, Json {{"code", "DOWN"}}), SyncFailureKind::server,
            QStringLiteral("The server answered 503."), {}, QStringLiteral("DOWN")},
        {"500", Reply::raw(500, "boom"), SyncFailureKind::server, QStringLiteral("The server answered 500."), {}, {}},
        {"success nested a hundred thousand levels deep",
            Reply::raw(200, "{\"success\":true,\"results\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}",
                "application/json"),
            SyncFailureKind::server, QStringLiteral("The server answered 200."), {}, {}},
        {"malformed UTF-8", Reply::raw(200, "{\"success\":true,\"x\":\"\xC3\x28\"}", "application/json"),
            SyncFailureKind::server, QStringLiteral("Unexpected problem while contacting the server."), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        http = std::make_shared<FakeHttpTransport>(clock);
        answer(c.reply);
        const SyncTransportException e = postFailure();
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message, c.message);
        const bool malformed = QByteArray(c.label) == "malformed UTF-8";
        EXPECT_EQ(e.statusCode, malformed ? std::nullopt : std::optional<int>(c.reply.response.status));
        EXPECT_EQ(e.retryAfter ? std::optional<qint64>(e.retryAfter->count()) : std::nullopt, c.retryAfter);
        EXPECT_EQ(e.code, c.code);
        EXPECT_FALSE(e.text().contains(kToken));
    }
}

TEST_F(SyncTransportTest, FailuresWithoutAnAnswerAreOfflineOrServerProblems)
{
    struct Case
    {
        const char *label;
        FakeHttpTransport::Reply reply;
        SyncFailureKind kind;
        const char *message;
    };
    using Reply = FakeHttpTransport::Reply;
    const std::vector<Case> cases {
        {"no answer in time", Reply::hang(), SyncFailureKind::offline, "The server did not answer in time."},
        {"name not found", Reply::failure(TransportErrorKind::hostNotFound), SyncFailureKind::offline,
            "No internet connection."},
        {"refused", Reply::failure(TransportErrorKind::connectionRefused), SyncFailureKind::offline,
            "No internet connection."},
        {"no network", Reply::failure(TransportErrorKind::networkUnreachable), SyncFailureKind::offline,
            "No internet connection."},
        {"TLS", Reply::failure(TransportErrorKind::secureConnection), SyncFailureKind::offline,
            "A secure connection could not be made."},
        {"cut", Reply::failure(TransportErrorKind::connectionClosed), SyncFailureKind::offline,
            "The connection was interrupted."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        http = std::make_shared<FakeHttpTransport>(clock);
        answer(c.reply);
        const SyncTransportException e = postFailure(5s);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message, QString::fromUtf8(c.message));
        EXPECT_EQ(e.statusCode, std::nullopt);
    }

    HttpSyncTransport unconfigured(http, clock, []() -> SyncEndpoint {
        throw ConfigError(SupabaseConfigValues::missingMessage(QStringLiteral("SUPABASE_URL")));
    });
    try {
        runTask(unconfigured.post(Json::object()));
        FAIL() << "posted without settings";
    } catch (const SyncTransportException &e) {
        EXPECT_EQ(e.kind, SyncFailureKind::server);
        EXPECT_EQ(e.message, QStringLiteral("Quorvel is not configured to reach its server."));
    }
    EXPECT_TRUE(logMessages().filter(QStringLiteral("HttpSyncTransport: not configured: Missing")).size() == 1);
}

TEST_F(SyncTransportTest, TheFrameCarriesTheKeyAndTheTokenOnlyWhereGiven)
{
    baseUrl = QStringLiteral("https://lab.example.test//");
    answer(FakeHttpTransport::Reply::json(200, Json {{"success", true}, {"syncToken", "t"}}));
    HttpSyncTransport t = transport();
    runTask(t.post(Json {{"action", "directive"}}, 25s, kToken));
    runTask(t.enroll(QStringLiteral("pc-1"), QStringLiteral("owner-1"), QStringLiteral("user-access-token")));

    const auto requests = http->requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].url.toString(), QStringLiteral("https://lab.example.test/functions/v1/offline-sync"));
    EXPECT_EQ(requests[0].header("apikey"), kKey.toUtf8());
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kKey.toUtf8());
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("x-device-token"), kToken.toUtf8());
    // An enrolment proves the sign-in and carries no device token.
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer user-access-token");
    EXPECT_TRUE(requests[1].header("x-device-token").isEmpty());
    EXPECT_EQ(requests[1].body, R"({"action":"enroll","accountId":"owner-1","fp":"pc-1"})");
}

TEST_F(SyncTransportTest, ActionsReadOnlyWhatTheyNeedFromTheAnswer)
{
    HttpSyncTransport t = transport();

    answer(FakeHttpTransport::Reply::json(200, Json {{"success", true}, {"syncToken", ""}}));
    try {
        runTask(t.enroll(QStringLiteral("pc"), QStringLiteral("owner"), QStringLiteral("user")));
        FAIL() << "an empty token was taken";
    } catch (const SyncTransportException &e) {
        EXPECT_EQ(e.kind, SyncFailureKind::server);
        EXPECT_EQ(e.message, QStringLiteral("The server answer was not understood."));
    }

    answer(FakeHttpTransport::Reply::json(200, Json {{"success", true}, {"results", Json::object()}}));
    EXPECT_THROW(runTask(t.push({}, QStringLiteral("owner"), Json::object(), kToken)), SyncTransportException);

    Json results = Json::array();
    results.push_back(Json {{"itemId", "a"}, {"result", "applied"}});
    results.push_back(Json {{"result", "applied"}});
    results.push_back(Json {{"itemId", "b"}, {"result", "rejected"}, {"reason", "unknown_channel"}});
    results.push_back("c");
    results.push_back(Json {{"itemId", "d"}, {"result", 1}});
    answer(FakeHttpTransport::Reply::json(200, Json {{"success", true}, {"results", results}}));
    const SyncPushResponse pushed = runTask(t.push({}, QStringLiteral("owner"), Json::object(), kToken));
    ASSERT_EQ(pushed.results.size(), 2u);
    EXPECT_EQ(pushed.results[0].itemId, QStringLiteral("a"));
    EXPECT_EQ(pushed.results[0].reason, std::nullopt);
    EXPECT_EQ(pushed.results[1].reason, QStringLiteral("unknown_channel"));

    answer(FakeHttpTransport::Reply::json(200, Json {{"success", true}, {"serverTime", "2025-01-05T10:00:00+05:00"}}));
    const ModeDirective directive = runTask(t.directive(QStringLiteral("owner"), kToken));
    EXPECT_EQ(directive.mode, DirectedMode::unknown);
    EXPECT_EQ(directive.serverTime, QDateTime(QDate(2025, 1, 5), QTime(5, 0), Qt::UTC));
    EXPECT_EQ(directive.migrationState, std::nullopt);
    EXPECT_EQ(directive.migrationVerifiedAt, std::nullopt);
    EXPECT_EQ(directive.checkedAt, clock.now());
}

TEST(ModeDirectiveTest, TheSavedFormRoundTripsAndBadTextsGiveNone)
{
    const QDateTime received(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    const Json answer = Json {{"success", true}, {"mode", "online"}, {"serverTime", "2025-03-01T09:29:59Z"},
        {"migration", Json {{"state", "verified"}, {"verifiedAt", "2025-02-28T12:00:00.000Z"}}}};
    const ModeDirective directive = ModeDirective::fromServer(answer, received);
    EXPECT_EQ(directive.mode, DirectedMode::online);
    EXPECT_EQ(directive.migrationState, QStringLiteral("verified"));
    EXPECT_EQ(directive.encode(),
        QStringLiteral(R"({"mode":"online","serverTime":"2025-03-01T09:29:59.000Z","migrationState":"verified",)"
                       R"("migrationVerifiedAt":"2025-02-28T12:00:00.000Z","checkedAt":"2025-03-01T09:30:00.000Z"})"));
    EXPECT_EQ(ModeDirective::decode(directive.encode()), directive);
    EXPECT_EQ(ModeDirective::fromServer(Json {{"mode", "ONLINE"}}, received).mode, DirectedMode::unknown);

    for (const char *bad : {"", "not json", "[1]", R"({"mode":"online"})", R"({"mode":"online","checkedAt":"soon"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ModeDirective::decode(QString::fromUtf8(bad)), std::nullopt);
    }
    EXPECT_EQ(ModeDirective::decode(std::nullopt), std::nullopt);
}

} // namespace
