// Where the table interface's answers are read: a large one on our blocking pool, never on the UI
// thread; a small one where it arrived. The pool is held while the answer comes, so an answer read
// on the UI thread is ready at once and one read on the pool waits for it.

#include "core/backend/answer_reading.h"
#include "core/backend/backend_client.h"

#include "core/backend/backend_test_support.h"
#include "support/held_pool.h"

using namespace quorvel;
using namespace quorvel::test;
using Reply = FakeHttpTransport::Reply;

namespace {

// `count` rows shaped as the expenses table sends them, some 300 bytes each.
Json expenseRows(int count)
{
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        rows.push_back(Json {{"id", QStringLiteral("e0000000-0001-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
            {"owner_id", "11111111-1111-4111-8111-111111111111"}, {"amount", 500 + i}, {"category", "Supplies"},
            {"note", nullptr}, {"spent_at", "2026-03-01T10:00:00.000+00:00"},
            {"created_at", "2026-03-01T10:00:00.123456+00:00"}, {"updated_at", "2026-03-01T10:00:00.123456+00:00"}});
    }
    return rows;
}

class AnswerReadingTest : public BackendClientTest
{
protected:
    void SetUp() override
    {
        BackendClientTest::SetUp();
        client = makeClient();
        signIn(*client);
    }

    // The read of `answer` (sent for GET /rest/v1/expenses), and whether it was ready while the
    // pool was held.
    HeldPoolOutcome<Json> read(Reply answer, const std::function<QCoro::Task<Json>(PostgrestQuery)> &how)
    {
        transport->on("GET", QStringLiteral("/rest/v1/expenses"), answer);
        const PostgrestQuery query = client->from(QStringLiteral("expenses")).select();
        const qsizetype sent = transport->requests().size();
        return runWithPoolHeld<Json>([&] { return how(query); },
            [&] { return transport->requests().size() > sent && transport->pendingCount() == 0; });
    }

    std::shared_ptr<BackendClient> client;
};

QCoro::Task<Json> executed(PostgrestQuery query)
{
    QCoro::Task<Json> reading = query.execute();
    co_return co_await std::move(reading);
}

QCoro::Task<Json> single(PostgrestQuery query)
{
    QCoro::Task<Json> reading = query.single();
    co_return co_await std::move(reading);
}

// rows(), each row marked as it is taken: the list back as one array.
QCoro::Task<Json> listed(PostgrestQuery query)
{
    QCoro::Task<QList<Json>> reading = query.rows([](Json row) {
        row["listed"] = true;
        return row;
    });
    const QList<Json> rows = co_await std::move(reading);
    Json out = Json::array();
    for (const Json &row : rows)
        out.push_back(row);
    co_return out;
}

Json marked(Json rows)
{
    for (Json &row : rows)
        row["listed"] = true;
    return rows;
}

} // namespace

TEST_F(AnswerReadingTest, ALargeAnswerIsReadOnThePoolAndASmallOneWhereItArrives)
{
    const Json page = expenseRows(100);
    const Json span = expenseRows(5000);
    ASSERT_LT(dumpJson(page).toUtf8().size(), kAnswerReadOnPoolFrom);
    ASSERT_GT(dumpJson(span).toUtf8().size(), 1'000'000);
    Json largeRow = expenseRows(1).front();
    largeRow["note"] = QString(kAnswerReadOnPoolFrom, QLatin1Char('n'));
    const struct
    {
        const char *name;
        Json answer;
        std::function<QCoro::Task<Json>(PostgrestQuery)> how;
        Json expected;
        bool onPool;
    } cases[] = {
        {"a page of rows", page, executed, page, false},
        {"a span's 5,000 rows", span, executed, span, true},
        {"a page listed", page, listed, marked(page), false},
        {"a span listed and each row turned", span, listed, marked(span), true},
        {"one row larger than the bound", Json::array({largeRow}), single, largeRow, true},
        {"an empty answer", Json::array(), listed, Json::array(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HeldPoolOutcome<Json> outcome = read(Reply::json(200, c.answer), c.how);
        EXPECT_EQ(outcome.doneWhileHeld, !c.onPool);
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, c.expected);
    }
}

TEST_F(AnswerReadingTest, ALargeAnswerThatIsNotJsonFailsAsUnreadableAfterItsReadOnThePool)
{
    const QByteArray page = "<html>" + QByteArray(kAnswerReadOnPoolFrom, 'x') + "</html>";
    const QByteArray cutShort = dumpJson(expenseRows(1000)).toUtf8().chopped(10);
    for (const QByteArray &body : {page, cutShort}) {
        const HeldPoolOutcome<Json> outcome = read(Reply::raw(200, body), executed);
        EXPECT_FALSE(outcome.doneWhileHeld);
        ASSERT_TRUE(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const BackendProtocolError &error) {
            EXPECT_EQ(error.status(), 200);
        } catch (...) {
            ADD_FAILURE() << qPrintable(describeError(std::current_exception()));
        }
    }
}

// A list read on the pool comes back whole: nothing else holds it, so a change its caller makes at
// once (a filter, rows moved into groups) copies none of its rows on the UI thread.
TEST_F(AnswerReadingTest, AListReadOnThePoolArrivesWholeForAChangeMadeAtOnce)
{
    transport->on("GET", QStringLiteral("/rest/v1/expenses"), Reply::json(200, expenseRows(5000)));
    const PostgrestQuery query = client->from(QStringLiteral("expenses")).select();
    auto listing = [&query]() -> QCoro::Task<QString> {
        QCoro::Task<QList<Json>> reading = query.rows();
        QList<Json> rows = co_await std::move(reading);
        if (!rows.isDetached())
            co_return QStringLiteral("the list is shared");
        co_return QString::number(rows.size());
    };
    const qsizetype sent = transport->requests().size();
    // Held until the answer has come, so the list is surely awaited before it is ready.
    const HeldPoolOutcome<QString> outcome = runWithPoolHeld<QString>(
        listing, [&] { return transport->requests().size() > sent && transport->pendingCount() == 0; });
    EXPECT_FALSE(outcome.doneWhileHeld);
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, QStringLiteral("5000"));
}
