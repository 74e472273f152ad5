#include "core/backend/backend_client.h"

#include "core/backend/backend_test_support.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;
using Reply = FakeHttpTransport::Reply;

namespace {

class PostgrestQueryTest : public BackendClientTest
{
protected:
    void SetUp() override
    {
        BackendClientTest::SetUp();
        client = makeClient();
    }
    std::shared_ptr<BackendClient> client;
};

} // namespace

TEST_F(PostgrestQueryTest, FilterValuesAreEncodedSoTheyCannotChangeTheQuery)
{
    struct Case
    {
        const char *name;
        PostgrestQuery query;
        QString key;
        QString value;
    };
    const auto base = client->from(QStringLiteral("patients")).select();
    const QList<Case> cases = {
        {"delimiters", base.eq(QStringLiteral("full_name"), "a&b=c+d #%;"), QStringLiteral("full_name"),
            QStringLiteral("eq.a&b=c+d #%;")},
        {"number", base.gt(QStringLiteral("age"), 41), QStringLiteral("age"), QStringLiteral("gt.41")},
        {"decimal", base.lte(QStringLiteral("price"), 2.5), QStringLiteral("price"), QStringLiteral("lte.2.5")},
        {"boolean", base.neq(QStringLiteral("is_active"), true), QStringLiteral("is_active"),
            QStringLiteral("neq.true")},
        {"gte", base.gte(QStringLiteral("spent_at"), "2025-01-05T00:00:00.000Z"), QStringLiteral("spent_at"),
            QStringLiteral("gte.2025-01-05T00:00:00.000Z")},
        {"lt", base.lt(QStringLiteral("quantity"), -3), QStringLiteral("quantity"), QStringLiteral("lt.-3")},
        {"like", base.like(QStringLiteral("name"), QStringLiteral("%CBC%")), QStringLiteral("name"),
            QStringLiteral("like.%CBC%")},
        {"ilike", base.ilike(QStringLiteral("name"), QStringLiteral("*ab&c*")), QStringLiteral("name"),
            QStringLiteral("ilike.*ab&c*")},
        {"is null", base.is(QStringLiteral("doctor_id"), IsValue::null), QStringLiteral("doctor_id"),
            QStringLiteral("is.null")},
        {"is false", base.is(QStringLiteral("is_default"), IsValue::false_), QStringLiteral("is_default"),
            QStringLiteral("is.false")},
        {"unicode", base.eq(QStringLiteral("full_name"), QStringLiteral("Zoë Ñandú")), QStringLiteral("full_name"),
            QStringLiteral("eq.Zoë Ñandú")},
        {"in with hostile texts",
            base.in(QStringLiteral("test_name"), Json::array({"a,b", "say \"hi\"", "(x)", "back\\slash", "plain", 7})),
            QStringLiteral("test_name"),
            QString::fromUtf8(R"q(in.("a,b","say \"hi\"","(x)","back\\slash","plain",7))q")},
        {"empty in", base.in(QStringLiteral("id"), Json::array()), QStringLiteral("id"), QStringLiteral("in.()")},
        {"ilike any, quoted",
            base.ilikeAny(
                {QStringLiteral("full_name"), QStringLiteral("display_id")}, QString::fromUtf8(R"q(*a,b) "c" \%*)q")),
            QStringLiteral("or"),
            QString::fromUtf8(R"q((full_name.ilike."*a,b) \"c\" \\%*",display_id.ilike."*a,b) \"c\" \\%*"))q")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpRequest request = c.query.buildRequest();
        const auto items = queryItems(request.url);
        ASSERT_EQ(items.size(), 2) << qPrintable(request.url.toString(QUrl::FullyEncoded));
        EXPECT_EQ(items[0], std::make_pair(QStringLiteral("select"), QStringLiteral("*")));
        EXPECT_EQ(items[1].first, c.key);
        EXPECT_EQ(items[1].second, c.value);
        // Only the separators and the unreserved characters stay bare in the encoded query.
        const QString encoded = request.url.query(QUrl::FullyEncoded);
        EXPECT_FALSE(encoded.contains(QLatin1Char('+')));
        EXPECT_FALSE(encoded.contains(QLatin1Char('#')));
        EXPECT_EQ(encoded.count(QLatin1Char('&')), 1);
    }
}

TEST_F(PostgrestQueryTest, FilterValuesThatAreNotScalarsAreRefused)
{
    const auto base = client->from(QStringLiteral("patients")).select();
    EXPECT_THROW(base.eq(QStringLiteral("id"), nullptr), std::invalid_argument);
    EXPECT_THROW(base.eq(QStringLiteral("id"), Json::object()), std::invalid_argument);
    EXPECT_THROW(base.in(QStringLiteral("id"), "a,b"), std::invalid_argument);
    EXPECT_THROW(base.in(QStringLiteral("id"), Json::array({nullptr})), std::invalid_argument);
    EXPECT_THROW(client->from(QStringLiteral("labs;drop table labs")), std::invalid_argument);
    EXPECT_THROW(client->from(QStringLiteral("../auth/v1/user")), std::invalid_argument);
    EXPECT_THROW(client->rpc(QStringLiteral("is_admin/../x")), std::invalid_argument);
    EXPECT_THROW(base.range(5, 2), std::invalid_argument);
}

TEST_F(PostgrestQueryTest, SelectOrderLimitAndRangeBuildTheTableInterfaceSyntax)
{
    const HttpRequest request
        = client->from(QStringLiteral("reports"))
              .select(QStringLiteral("*, patient:patients(id, full_name, patient_number, created_at, "
                                     "doctor:doctors(name)), \"odd name\""))
              .eq(QStringLiteral("owner_id"), "u-1")
              .order(QStringLiteral("created_at"), {.ascending = false})
              .order(QStringLiteral("test_name"), {.ascending = true, .nullsFirst = false})
              .order(QStringLiteral("parameter_name"), {.referencedTable = QStringLiteral("report_results")})
              .limit(1000)
              .range(20, 29, QStringLiteral("report_results"))
              .buildRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url.path(), QStringLiteral("/rest/v1/reports"));
    const QList<std::pair<QString, QString>> expected = {
        {QStringLiteral("select"),
            QStringLiteral("*,patient:patients(id,full_name,patient_number,created_at,"
                           "doctor:doctors(name)),\"odd name\"")},
        {QStringLiteral("owner_id"), QStringLiteral("eq.u-1")},
        {QStringLiteral("order"), QStringLiteral("created_at.desc,test_name.asc.nullslast")},
        {QStringLiteral("report_results.order"), QStringLiteral("parameter_name.asc")},
        {QStringLiteral("limit"), QStringLiteral("1000")},
        {QStringLiteral("report_results.limit"), QStringLiteral("10")},
        {QStringLiteral("report_results.offset"), QStringLiteral("20")},
    };
    EXPECT_EQ(queryItems(request.url), expected);
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_TRUE(request.header("Prefer").isEmpty());
}

TEST_F(PostgrestQueryTest, APageStartsAtItsCursorsKeyPastTheRowsOfThatKeyHeldBefore)
{
    using Items = QList<std::pair<QString, QString>>;
    const struct
    {
        const char *page;
        std::optional<KeyCursor> after;
        Items expected;
    } cases[] = {
        {"the first", std::nullopt, Items {{"limit", "100"}, {"offset", "0"}}},
        {"a later one", KeyCursor {QStringLiteral("2025-01-05T15:07:00.000Z"), 3},
            Items {{"created_at", "lte.2025-01-05T15:07:00.000Z"}, {"limit", "100"}, {"offset", "3"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        const HttpRequest request = client->from(QStringLiteral("invoices"))
                                        .pageFrom(QStringLiteral("created_at"), c.after, 100)
                                        .buildRequest();
        EXPECT_EQ(queryItems(request.url), c.expected);
    }
}

TEST_F(PostgrestQueryTest, WritesCarryTheirBodyAndPreferHeaders)
{
    struct Case
    {
        const char *name;
        PostgrestQuery query;
        QByteArray method;
        QByteArray prefer;
        QList<std::pair<QString, QString>> params;
        QString body;
    };
    const auto table = client->from(QStringLiteral("lab_stock_items"));
    const Json row {{"item_name", "Tubes"}, {"quantity", 5}};
    const QList<Case> cases = {
        {"insert without read-back", table.insert(row), "POST", "return=minimal", {}, dumpJson(row)},
        {"insert returning the row", table.insert(row).select(), "POST", "return=representation",
            {{QStringLiteral("select"), QStringLiteral("*")}}, dumpJson(row)},
        {"bulk insert names every column",
            table.insert(Json::array({Json {{"a", 1}}, Json {{"b", 2}, {"a", 3}}})).select(QStringLiteral("id")),
            "POST", "return=representation",
            {{QStringLiteral("select"), QStringLiteral("id")},
                {QStringLiteral("columns"), QStringLiteral("\"a\",\"b\"")}},
            QString::fromUtf8(R"([{"a":1},{"b":2,"a":3}])")},
        {"upsert merges", table.upsert(row, {.onConflict = QStringLiteral("owner_id, item_name")}).select(), "POST",
            "resolution=merge-duplicates,return=representation",
            {{QStringLiteral("select"), QStringLiteral("*")},
                {QStringLiteral("on_conflict"), QStringLiteral("owner_id,item_name")}},
            dumpJson(row)},
        {"upsert ignoring duplicates", table.upsert(row, {.ignoreDuplicates = true}), "POST",
            "resolution=ignore-duplicates,return=minimal", {}, dumpJson(row)},
        {"update with filters",
            table.update(Json {{"quantity", 4}})
                .eq(QStringLiteral("id"), "s-1")
                .eq(QStringLiteral("owner_id"), "u-1")
                .select(),
            "PATCH", "return=representation",
            {{QStringLiteral("select"), QStringLiteral("*")}, {QStringLiteral("id"), QStringLiteral("eq.s-1")},
                {QStringLiteral("owner_id"), QStringLiteral("eq.u-1")}},
            QString::fromUtf8(R"({"quantity":4})")},
        {"delete", table.remove().eq(QStringLiteral("id"), "s-1"), "DELETE", "return=minimal",
            {{QStringLiteral("id"), QStringLiteral("eq.s-1")}}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpRequest request = c.query.buildRequest();
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.header("Prefer"), c.prefer);
        EXPECT_EQ(queryItems(request.url), c.params);
        EXPECT_EQ(QString::fromUtf8(request.body), c.body);
        if (!c.body.isEmpty()) {
            EXPECT_EQ(request.header("Content-Type"), "application/json");
        }
    }
}

TEST_F(PostgrestQueryTest, RequestsCarryTheKeyAndTheSessionToken)
{
    transport->on("GET", QStringLiteral("/rest/v1/labs"), Reply::json(200, Json::array()));
    runTask(client->from(QStringLiteral("labs")).select().execute());
    ASSERT_EQ(transport->requests().size(), 1);
    EXPECT_EQ(transport->requests()[0].header("apikey"), kTestKey);
    EXPECT_EQ(transport->requests()[0].header("Authorization"), QByteArray("Bearer ") + kTestKey);
    EXPECT_EQ(
        transport->requests()[0].url.toString(QUrl::RemoveQuery), QStringLiteral("https://backend.test/rest/v1/labs"));

    signIn(*client, QStringLiteral("user-access-token"));
    transport->clearRequests();
    runTask(client->from(QStringLiteral("labs")).select().execute());
    EXPECT_EQ(transport->requests()[0].header("apikey"), kTestKey);
    EXPECT_EQ(transport->requests()[0].header("Authorization"), "Bearer user-access-token");
}

TEST_F(PostgrestQueryTest, SingleAndMaybeSingleGiveOneRowOrTheirErrors)
{
    const Json row {{"id", "r-1"}};
    const Json notOne {{"code", "PGRST116"}, {"details", "The result contains 0 rows"}, {"hint", nullptr},
        {"message", "JSON object requested, multiple (or no) rows returned"}};
    const auto query = client->from(QStringLiteral("labs")).select();

    transport->on("GET", QStringLiteral("/rest/v1/labs"), Reply::json(200, row));
    EXPECT_EQ(runTask(query.single()), row);
    EXPECT_EQ(transport->requests().back().header("Accept"), "application/vnd.pgrst.object+json");

    transport->on("GET", QStringLiteral("/rest/v1/labs"), Reply::json(406, notOne));
    try {
        runTask(query.single());
        FAIL() << "a single read of no row must fail";
    } catch (const PostgrestError &e) {
        EXPECT_EQ(e.code(), QStringLiteral("PGRST116"));
        EXPECT_EQ(e.status(), 406);
        EXPECT_EQ(e.message(), QStringLiteral("JSON object requested, multiple (or no) rows returned"));
        EXPECT_EQ(e.details(), QStringLiteral("The result contains 0 rows"));
    }

    // At most one row: read as a list, so that none is not an error.
    transport->on("GET", QStringLiteral("/rest/v1/labs"), Reply::json(200, Json::array()));
    EXPECT_EQ(runTask(query.maybeSingle()), std::nullopt);
    EXPECT_EQ(transport->requests().back().header("Accept"), "application/json");
    transport->on("GET", QStringLiteral("/rest/v1/labs"), Reply::json(200, Json::array({row})));
    EXPECT_EQ(runTask(query.maybeSingle()), std::optional<Json>(row));
    transport->on("GET", QStringLiteral("/rest/v1/labs"), Reply::json(200, Json::array({row, row})));
    try {
        runTask(query.maybeSingle());
        FAIL() << "two rows must fail an at-most-one read";
    } catch (const PostgrestError &e) {
        EXPECT_EQ(e.code(), QStringLiteral("PGRST116"));
        EXPECT_TRUE(e.details().contains(QStringLiteral("2 rows")));
    }
}

TEST_F(PostgrestQueryTest, RemoteProceduresPostTheirParameters)
{
    transport->on("POST", QStringLiteral("/rest/v1/rpc/is_admin"), Reply::json(200, true));
    EXPECT_EQ(runTask(client->rpc(QStringLiteral("is_admin")).execute()), Json(true));
    const HttpRequest sent = transport->requests().back();
    EXPECT_EQ(sent.body, "{}");
    EXPECT_TRUE(sent.header("Prefer").isEmpty());

    transport->on("POST", QStringLiteral("/rest/v1/rpc/admin_set_sms_enabled"), Reply::raw(204, {}, {}));
    EXPECT_TRUE(
        runTask(client->rpc(QStringLiteral("admin_set_sms_enabled"), Json {{"p_owner_id", "o-1"}, {"p_enabled", false}})
                    .execute())
            .is_null());
    EXPECT_EQ(transport->requests().back().body, R"({"p_owner_id":"o-1","p_enabled":false})");
}

TEST_F(PostgrestQueryTest, EveryFaultBecomesItsErrorAndNeverAHang)
{
    struct Case
    {
        const char *name;
        Reply reply;
        std::function<void(std::exception_ptr)> check;
    };
    auto expectPostgrest = [](QString code, QString message, int status) {
        return [=](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const PostgrestError &error) {
                EXPECT_EQ(error.code(), code);
                EXPECT_EQ(error.message(), message);
                EXPECT_EQ(error.status(), status);
            } catch (...) {
                ADD_FAILURE() << qPrintable(describeError(e));
            }
        };
    };
    auto expectProtocol = [](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const BackendProtocolError &) {
        } catch (...) {
            ADD_FAILURE() << qPrintable(describeError(e));
        }
    };
    auto expectTransport = [](TransportErrorKind kind, QString words) {
        return [=](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const TransportError &error) {
                EXPECT_EQ(error.kind(), kind);
                EXPECT_TRUE(error.message().contains(words, Qt::CaseInsensitive)) << qPrintable(error.message());
            } catch (...) {
                ADD_FAILURE() << qPrintable(describeError(e));
            }
        };
    };
    const QList<Case> cases = {
        {"column error with its code",
            Reply::json(400,
                Json {{"code", "42703"}, {"details", nullptr}, {"hint", nullptr},
                    {"message", "column labs.show_test_price does not exist"}}),
            expectPostgrest(
                QStringLiteral("42703"), QStringLiteral("column labs.show_test_price does not exist"), 400)},
        {"500 with a JSON body", Reply::json(500, Json {{"code", "XX000"}, {"message", "internal failure"}}),
            expectPostgrest(QStringLiteral("XX000"), QStringLiteral("internal failure"), 500)},
        {"500 without a JSON body", Reply::raw(500, "<html><body>Bad gateway</body></html>"), expectProtocol},
        {"empty error answer", Reply::raw(502, {}), expectProtocol},
        {"truncated JSON", Reply::raw(200, R"([{"id":"r-1","name":"CB)", "application/json"), expectProtocol},
        {"HTML with success status", Reply::raw(200, "<!doctype html><html></html>"), expectProtocol},
        {"name not found", Reply::failure(TransportErrorKind::hostNotFound),
            expectTransport(TransportErrorKind::hostNotFound, QStringLiteral("failed host lookup"))},
        {"connection refused", Reply::failure(TransportErrorKind::connectionRefused),
            expectTransport(TransportErrorKind::connectionRefused, QStringLiteral("connection refused"))},
        {"connection cut", Reply::failure(TransportErrorKind::connectionClosed),
            expectTransport(TransportErrorKind::connectionClosed, QStringLiteral("connection closed"))},
        {"TLS failure", Reply::failure(TransportErrorKind::secureConnection),
            expectTransport(TransportErrorKind::secureConnection, QStringLiteral("handshake"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport->on("GET", QStringLiteral("/rest/v1/tests"), c.reply);
        std::exception_ptr error;
        try {
            runTask(client->from(QStringLiteral("tests")).select().execute());
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << "the fault must fail the request";
        c.check(error);
    }
}

TEST_F(PostgrestQueryTest, AHangingServerTimesOutAndTheRequestIsAborted)
{
    transport->on("GET", QStringLiteral("/rest/v1/tests"), Reply::hang());
    auto task = client->from(QStringLiteral("tests")).select().execute();
    clock.advance(29s);
    EXPECT_EQ(transport->abortedCount(), 0);
    clock.advance(1s);
    try {
        runTask(std::move(task));
        FAIL() << "a hang must time out";
    } catch (const TransportError &e) {
        EXPECT_EQ(e.kind(), TransportErrorKind::timedOut);
        EXPECT_TRUE(e.message().contains(QStringLiteral("timed out")));
    }
    EXPECT_EQ(transport->abortedCount(), 1);
    EXPECT_EQ(transport->pendingCount(), 0);

    // A per-query limit, and a slow answer that comes in time.
    transport->on("GET", QStringLiteral("/rest/v1/tests"), Reply::json(200, Json::array()).after(4s));
    auto slow = client->from(QStringLiteral("tests")).select().timeout(5s).execute();
    clock.advance(4s);
    EXPECT_EQ(runTask(std::move(slow)), Json::array());
    transport->on("GET", QStringLiteral("/rest/v1/tests"), Reply::json(200, Json::array()).after(6s));
    auto late = client->from(QStringLiteral("tests")).select().timeout(5s).execute();
    clock.advance(5s);
    EXPECT_THROW(runTask(std::move(late)), TransportError);
}
