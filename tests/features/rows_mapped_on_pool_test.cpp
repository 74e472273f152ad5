// The repositories that list thousands of a server's rows (a span's expenses, the audit log, the
// tests with their parameters and links) turn them into entities on our blocking pool, not on the
// UI thread, however small the answer. The pool is held while the answers come: a list turned on
// the UI thread would be ready at once.

#include "core/backend/backend_test_support.h"
#include "features/audit/data/audit_log_remote_data_source.h"
#include "features/audit/data/audit_log_repository_impl.h"
#include "features/expenses/data/expense_repository_impl.h"
#include "features/tests/data/test_remote_data_source.h"
#include "features/tests/data/test_repository_impl.h"
#include "support/held_pool.h"

using namespace quorvel;
using namespace quorvel::test;
using Reply = FakeHttpTransport::Reply;

namespace {

class RowsMappedOnPoolTest : public BackendClientTest
{
protected:
    void SetUp() override
    {
        BackendClientTest::SetUp();
        client = makeClient();
        signIn(*client);
    }

    std::shared_ptr<BackendClient> client;
};

// `count` rows of one table with the columns each needs, the id and `numbered` numbering them.
Json rows(int count, const Json &columns, const char *numbered)
{
    Json out = Json::array();
    for (int i = 0; i < count; ++i) {
        Json row = columns;
        row["id"] = QStringLiteral("e0000000-0001-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        row[numbered] = QStringLiteral("row %1").arg(i);
        out.push_back(std::move(row));
    }
    return out;
}

// The entities' numbering texts, in the list's order.
template<typename Entity, typename F>
QCoro::Task<QStringList> numbersOf(QCoro::Task<QList<Entity>> listing, F number)
{
    const QList<Entity> entities = co_await std::move(listing);
    QStringList numbers;
    for (const Entity &entity : entities)
        numbers.append(number(entity));
    co_return numbers;
}

} // namespace

TEST_F(RowsMappedOnPoolTest, ListedRowsBecomeEntitiesOnThePool)
{
    const QString time = QStringLiteral("2026-03-01T10:00:00.000+00:00");
    const Json expenseColumns {{"owner_id", "11111111-1111-4111-8111-111111111111"}, {"amount", 500},
        {"category", "Supplies"}, {"note", nullptr}, {"spent_at", time}, {"created_at", time}, {"updated_at", time}};
    const Json auditColumns {{"action", "CREATE"}, {"entity_type", "patient"}, {"entity_id", nullptr},
        {"description", "Registered a patient"}, {"performed_by_email", "owner@lab.test"}, {"created_at", time}};
    const Json testColumns {{"owner_id", "11111111-1111-4111-8111-111111111111"}, {"short_name", nullptr},
        {"price", 250}, {"sample_type", "Blood"}, {"is_active", true}, {"created_at", time}, {"updated_at", time},
        {"test_parameters",
            Json::array({Json {{"parameter_name", "Haemoglobin"}, {"unit", "g/dL"}, {"normal_range", "12-16"},
                {"male_range", nullptr}, {"female_range", nullptr}, {"created_at", time}}})}};
    ExpenseRepositoryImpl expenses(std::make_shared<ExpenseRemoteDataSource>(client));
    AuditLogRepositoryImpl audit(std::make_shared<AuditLogRemoteDataSource>(client));
    TestRepositoryImpl tests(std::make_shared<TestRemoteDataSource>(client));
    // The tests' links come in a request of their own.
    transport->on("GET", QStringLiteral("/rest/v1/test_stock_links"), Reply::json(200, Json::array()));
    const QDateTime from(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(2026, 4, 1), QTime(0, 0), Qt::UTC);
    const struct
    {
        const char *name;
        QString path;
        const char *numbered;
        Json columns;
        int requests;
        std::function<QCoro::Task<QStringList>()> list;
    } cases[] = {
        {"a span's expenses", QStringLiteral("/rest/v1/expenses"), "category", expenseColumns, 1,
            [&] {
                return numbersOf(expenses.getExpensesSpent(from, to), [](const Expense &e) { return e.category; });
            }},
        {"the audit log", QStringLiteral("/rest/v1/audit_logs"), "description", auditColumns, 1,
            [&] { return numbersOf(audit.getLogs(), [](const AuditLogEntry &e) { return e.description; }); }},
        {"the tests", QStringLiteral("/rest/v1/tests"), "name", testColumns, 2,
            [&] { return numbersOf(tests.getTests(), [](const LabTest &t) { return t.name; }); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Json answer = rows(10, c.columns, c.numbered);
        transport->on("GET", c.path, Reply::json(200, answer));
        const qsizetype asked = transport->requests().size();
        const HeldPoolOutcome<QStringList> outcome = runWithPoolHeld<QStringList>(c.list,
            [&] { return transport->requests().size() >= asked + c.requests && transport->pendingCount() == 0; });
        EXPECT_FALSE(outcome.doneWhileHeld);
        ASSERT_TRUE(outcome.value) << qPrintable(describeError(outcome.error));
        QStringList sent;
        for (const Json &row : answer)
            sent.append(row.at(c.numbered).get<QString>());
        EXPECT_EQ(*outcome.value, sent);
    }
}
