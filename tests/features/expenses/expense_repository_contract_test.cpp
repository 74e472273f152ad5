// One contract for expenses in both data modes: offline against a temporary local database,
// online against a real quorvel-backend; two labs to show that neither reaches the other's rows.
// The screens' in-memory fake answers to it too.

#include "core/database/database_test_support.h"
#include "core/utils/date_time.h"
#include "features/expenses/data/expense_repository_impl.h"
#include "support/contract_modes.h"
#include "support/fake_finance_repositories.h"
#include "support/test_backend.h"

#ifdef QUORVEL_WITH_BACKEND
#include "backend_fixture.h"
#endif

namespace expense_repository_contract_test {

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

using Mode = test::ContractMode;

// Runs the work and returns the message of any ExpenseFailure it throws, or the marker "(no
// failure)" when it returns normally. Comparing against that marker tells "finished quietly" apart
// from "failed with this sentence". Other exception types are not caught, so they reach gtest and
// fail the test.
QString failureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const ExpenseFailure &failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

// Builds the form in field order: amount, category, note, spentAt. The category is read as UTF-8,
// so names such as "Reagents & Consumables" arrive unchanged.
ExpenseFormData form(double amount, const char *category, std::optional<QString> note, QDateTime spentAt)
{
    return ExpenseFormData {amount, QString::fromUtf8(category), std::move(note), std::move(spentAt)};
}

QDateTime at(int day, int hour, int minute = 0)
{
    // Each instant carries 17 seconds and 250 ms, so comparing a stored expense with at(...) also
    // checks that seconds and milliseconds survive storage. For example, at(1, 9) is 1 March 2026
    // 09:00:17.250 UTC.
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, 17, 250), Qt::UTC);
}

// Parameterised over the three contract modes. Each mode builds two repositories, `expenses` and
// `otherLab`, for two distinct owners, so every test can also check that one owner never sees or
// changes the other's rows.
class ExpenseContract : public test::LocalDatabaseTest, public ::testing::WithParamInterface<Mode>
{
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        // The two in-memory fakes share nothing, so here isolation holds by construction.
        if (GetParam() == Mode::fake) {
            expenses = std::make_shared<test::FakeExpenseRepository>();
            otherLab = std::make_shared<test::FakeExpenseRepository>();
            return;
        }
        // Both data sources share one database access object and the fixture's clock, and differ
        // only by owner id. Isolation therefore has to come from filtering by owner, not from
        // separate storage.
        if (!online()) {
            auto database = std::make_shared<LocalDatabaseAccess>();
            expenses = std::make_shared<ExpenseLocalRepositoryImpl>(
                std::make_shared<ExpenseLocalDataSource>(QStringLiteral("owner-a"), database, clock));
            otherLab = std::make_shared<ExpenseLocalRepositoryImpl>(
                std::make_shared<ExpenseLocalDataSource>(QStringLiteral("owner-b"), database, clock));
            return;
        }
#ifdef QUORVEL_WITH_BACKEND
        // Online, each lab is a freshly created backend user with its own signed-in client.
        auto &backend = backend::testing::BackendFixture::instance();
        expenses = std::make_shared<ExpenseRepositoryImpl>(std::make_shared<ExpenseRemoteDataSource>(
            test::signedInClient(backend, backend.createUser("Expenses Lab A"))));
        otherLab = std::make_shared<ExpenseRepositoryImpl>(std::make_shared<ExpenseRemoteDataSource>(
            test::signedInClient(backend, backend.createUser("Expenses Lab B"))));
#else
        // GTEST_SKIP in SetUp skips the test body, so builds without the backend report the online
        // instances as skipped, not failed.
        GTEST_SKIP() << "built without the backend";
#endif
    }

    bool online() const
    {
        return GetParam() == Mode::online;
    }
    QList<Expense> list()
    {
        // runTask drives the repository's task to completion and returns its value. Any failure it
        // throws propagates to the caller.
        return test::runTask(expenses->getExpenses());
    }
    Expense create(const ExpenseFormData &data)
    {
        return test::runTask(expenses->createExpense(data));
    }

    // Passed only to the offline data sources; the fake and online modes do not read it.
    test::FakeClock clock;
    std::shared_ptr<ExpenseRepository> expenses;
    std::shared_ptr<ExpenseRepository> otherLab;
};

TEST_P(ExpenseContract, StoresAnExpenseAsEnteredAndListsNewestSpentFirst)
{
    // The three are created out of date order (1st, 7th, 3rd), so the listing has to sort by
    // spentAt rather than keep insertion order.
    const Expense rent = create(form(1500, "Rent", QStringLiteral("  March rent  "), at(1, 9)));
    const Expense reagents = create(form(12.5, "Reagents & Consumables", QStringLiteral("   "), at(7, 14, 5)));
    const Expense travel = create(form(300, "Travel", std::nullopt, at(3, 23, 59)));

    EXPECT_FALSE(rent.id.isEmpty());
    EXPECT_EQ(rent.amount, 1500);
    EXPECT_EQ(rent.category, QStringLiteral("Rent"));
    EXPECT_EQ(rent.note, QStringLiteral("March rent")) << "trimmed";
    EXPECT_EQ(rent.spentAt, at(1, 9)) << "milliseconds kept";
    // A note of blanks is stored as no note at all, not as an empty string.
    EXPECT_EQ(reagents.note, std::nullopt) << "a note of blanks is none";
    EXPECT_EQ(reagents.amount, 12.5);

    const QList<Expense> stored = list();
    ASSERT_EQ(stored.size(), 3);
    // Whole-value equality checks that what create returns is exactly what a later load gives
    // back, id and milliseconds included. The expected order is newest spentAt first: 7th, 3rd,
    // 1st.
    EXPECT_EQ(stored[0], reagents);
    EXPECT_EQ(stored[1], travel);
    EXPECT_EQ(stored[2], rent);
}

TEST_P(ExpenseContract, DeletesOnlyTheLabsOwnRowAndAMissingIdQuietly)
{
    const Expense mine = create(form(900, "Utilities", std::nullopt, at(2, 10)));
    // Created through the other owner, so `theirs.id` is a real id that `expenses` must not be
    // able to reach.
    const Expense theirs = test::runTask(otherLab->createExpense(form(50, "Marketing", std::nullopt, at(2, 11))));
    EXPECT_EQ(list(), QList<Expense> {mine}) << "the other lab's expense is not listed";

    // Neither lab reaches the other's row.
    EXPECT_EQ(failureOf([&] { test::runTask(expenses->deleteExpense(theirs.id)); }), QStringLiteral("(no failure)"));
    // The other lab's row is still there after the attempted delete, so deleting someone else's id
    // is a silent no-op rather than an error.
    EXPECT_EQ(test::runTask(otherLab->getExpenses()), QList<Expense> {theirs});

    test::runTask(expenses->deleteExpense(mine.id));
    EXPECT_TRUE(list().isEmpty());
    // Gone already, or never there: no error.
    EXPECT_EQ(failureOf([&] { test::runTask(expenses->deleteExpense(mine.id)); }), QStringLiteral("(no failure)"));
}

// A span's expenses alone (the financial sheet reads no others): the first instant in, the first
// instant after out, in the list's order; another lab's never.
TEST_P(ExpenseContract, ASpansExpensesAreThoseOfTheListSpentInIt)
{
    // The span under test is [5 March 00:00 UTC, 6 March 00:00 UTC).
    const QDateTime dayStart(QDate(2026, 3, 5), QTime(0, 0), Qt::UTC);
    const Expense atStart = create(form(1500, "Rent", std::nullopt, dayStart));
    // 86400000 - 1 ms is 23:59:59.999, the last instant inside the span.
    const Expense lastInstant = create(form(0.3, "Tea", std::nullopt, dayStart.addMSecs(86400000 - 1)));
    // Exactly the span's end, which is excluded, so the end bound is exclusive.
    const Expense nextDay = create(form(0.7, "Tea", std::nullopt, dayStart.addDays(1)));
    // One millisecond before the start, which is excluded.
    const Expense dayBefore = create(form(12.25, "Travel", std::nullopt, dayStart.addMSecs(-1)));
    // At 01:00, inside the span, but owned by the other lab, so it must not appear.
    test::runTask(otherLab->createExpense(form(999, "Marketing", std::nullopt, dayStart.addSecs(3600))));

    EXPECT_EQ(test::runTask(expenses->getExpensesSpent(dayStart, dayStart.addDays(1))),
        (QList<Expense> {lastInstant, atStart}));
    const QDateTime before = dayStart.addDays(-1);
    const QDateTime after = dayStart.addDays(2);
    // From 4 March 00:00 to 7 March 00:00 holds all four of this lab's rows, in descending spentAt
    // order.
    EXPECT_EQ(test::runTask(expenses->getExpensesSpent(before, after)),
        (QList<Expense> {nextDay, lastInstant, atStart, dayBefore}));
    EXPECT_TRUE(test::runTask(expenses->getExpensesSpent(after, after.addDays(1))).isEmpty());
    // Each span as the whole list gives it.
    for (const auto &[from, to] : {std::pair {before, after}, std::pair {dayStart, dayStart.addMSecs(1)},
             std::pair {dayStart.addMSecs(1), dayStart.addDays(1)}}) {
        // The qualified call runs the base class's own getExpensesSpent, bypassing any override,
        // so each span must match that definition. With {dayStart, +1 ms} only atStart falls
        // inside. With {dayStart +1 ms, +1 day} only lastInstant does, because the start bound is
        // inclusive.
        EXPECT_EQ(test::runTask(expenses->getExpensesSpent(from, to)),
            test::runTask(expenses->ExpenseRepository::getExpensesSpent(from, to)));
    }
}

TEST_P(ExpenseContract, AWholeAmountLoadsAsTheSameNumber)
{
    create(form(2000, "Salaries", std::nullopt, at(5, 8)));
    // A whole amount must load back as a double equal to 2000.0 in every mode, however the storage
    // represents it.
    EXPECT_EQ(list().first().amount, 2000.0);
}

// Runs every TEST_P above once per mode, and ContractModeName gives each instance its name.
INSTANTIATE_TEST_SUITE_P(
    Modes, ExpenseContract, ::testing::Values(Mode::offline, Mode::online, Mode::fake), test::ContractModeName());

// ---- offline rows that cannot be read ------------------------------------------------------------

class ExpenseLocalRows : public test::LocalDatabaseTest
{
protected:
    void insertRow(const char *id, const QString &createdAt)
    {
        // Writes a row for owner-a straight into local_expenses, bypassing the repository. Only id
        // and created_at vary, so a test can plant a value the repository would never write
        // itself.
        openShared()->execute(QStringLiteral("insert into local_expenses (id, owner_id, amount, category, note, "
                                             "spent_at, created_at, updated_at) values (?, 'owner-a', 10, 'Rent', "
                                             "null, '2026-03-01T09:00:00.000Z', ?, '2026-03-01T09:00:00.000Z')"),
            {QString::fromLatin1(id), createdAt});
    }

    // Built for owner-a, the owner carried by the planted rows.
    std::shared_ptr<ExpenseRepository> expenses = std::make_shared<ExpenseLocalRepositoryImpl>(
        std::make_shared<ExpenseLocalDataSource>(QStringLiteral("owner-a"), std::make_shared<LocalDatabaseAccess>()));
};

TEST_F(ExpenseLocalRows, ARowWhoseCreationTimeIsNotADateFailsTheWholeLoad)
{
    insertRow("good", QStringLiteral("2026-03-01T09:00:00.000Z"));
    insertRow("bad", QStringLiteral("yesterday"));
    // One unreadable created_at makes the whole load throw kLoad. The good row is not returned on
    // its own.
    EXPECT_EQ(failureOf([&] { test::runTask(expenses->getExpenses()); }), expense_failure::kLoad);
}

TEST_F(ExpenseLocalRows, ADatabaseThatFailsGivesTheOperationsSentence)
{
    // Any statement beginning with "insert" or "delete" throws a plain runtime_error, while reads
    // still run. The repository must turn that error into its own sentence for the operation.
    openShared()->setStatementHookForTesting([](const QString &sql) {
        if (sql.startsWith(QStringLiteral("insert")) || sql.startsWith(QStringLiteral("delete")))
            throw std::runtime_error("disk I/O error");
    });
    EXPECT_EQ(failureOf([&] {
        test::runTask(expenses->createExpense(ExpenseFormData {
            5, QStringLiteral("Rent"), std::nullopt, QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)}));
    }),
        expense_failure::kCreate);
    EXPECT_EQ(
        failureOf([&] { test::runTask(expenses->deleteExpense(QStringLiteral("x"))); }), expense_failure::kDelete);
    // The hook is cleared before the test ends, so it does not outlive this test.
    openShared()->setStatementHookForTesting({});
}

#ifdef QUORVEL_WITH_BACKEND
TEST(ExpenseRemote, WithoutASessionEveryOperationAsksToLogIn)
{
    auto &backend = backend::testing::BackendFixture::instance();
    // An anonymous client has no session. Each of the three operations must fail with the same
    // log-in sentence instead of its operation-specific one.
    ExpenseRepositoryImpl expenses(std::make_shared<ExpenseRemoteDataSource>(test::anonymousClient(backend)));
    const QString login = QStringLiteral("No active session. Please log in again.");
    EXPECT_EQ(failureOf([&] { test::runTask(expenses.getExpenses()); }), login);
    EXPECT_EQ(failureOf([&] {
        test::runTask(expenses.createExpense(
            ExpenseFormData {5, QStringLiteral("Rent"), std::nullopt, QDateTime::currentDateTimeUtc()}));
    }),
        login);
    EXPECT_EQ(failureOf([&] { test::runTask(expenses.deleteExpense(QStringLiteral("x"))); }), login);
}

TEST(ExpenseRemote, ABackendRefusalShowsTheBackendsOwnMessage)
{
    auto &backend = backend::testing::BackendFixture::instance();
    ExpenseRepositoryImpl expenses(std::make_shared<ExpenseRemoteDataSource>(
        test::signedInClient(backend, backend.createUser("Expenses Refused"))));
    // A deletion by an id that is no UUID is refused by the database itself.
    const QString message = failureOf([&] { test::runTask(expenses.deleteExpense(QStringLiteral("not-a-uuid"))); });
    // The backend's own refusal text has to come through, not the generic delete sentence, and it
    // must be a real failure.
    EXPECT_NE(message, expense_failure::kDelete);
    EXPECT_NE(message, QStringLiteral("(no failure)"));
}
#endif

} // namespace

} // namespace expense_repository_contract_test
