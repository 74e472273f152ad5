// The expense list belongs to a session: offline it is the owner's, and another owner (a sign-in
// to another lab in the same run) sees a list loaded afresh from their own rows.

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/database/database_test_support.h"
#include "core/di/clock_provider.h"
#include "features/expenses/presentation/expenses_providers.h"
#include "support/recording_audit.h"

using namespace quorvel;

namespace {

class ExpensesSession : public test::LocalDatabaseTest
{
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        test::recordAuditInto(container, std::make_shared<test::RecordingAuditRepository>());
        // The list holds the expenses of a span (today's at first): the day of the one saved.
        container.overrideWithValue<Clock>(
            clockProvider, std::make_shared<test::FakeClock>(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)));
        container.read(activeDataModeProvider)->setMode(DataMode::offline);
    }
    void signInOffline(const char *owner)
    {
        container.read(offlineOwnerProvider)
            ->set(OfflineOwnerRecord {QString::fromLatin1(owner), QStringLiteral("pc")});
    }
    std::shared_ptr<ExpensesController> loaded()
    {
        auto controller = watch.get();
        EXPECT_TRUE(test::processEventsUntil([&] { return !controller->state().isLoading(); }));
        return controller;
    }

    AppContainer container;
    ProviderWatch<ExpensesController> watch {container, expensesControllerProvider};
};

TEST_F(ExpensesSession, WithoutAnOwnerTheListFailsAndEachOwnerSeesOnlyTheirs)
{
    EXPECT_TRUE(loaded()->state().hasError()) << "offline without an owner record";

    signInOffline("owner-a");
    test::runTask(loaded()->createExpense(ExpenseFormData {
        1500, QStringLiteral("Rent"), std::nullopt, QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)}));
    EXPECT_EQ(loaded()->state().value().size(), 1);

    signInOffline("owner-b");
    EXPECT_TRUE(loaded()->state().value().isEmpty()) << "another lab's list is loaded afresh";

    signInOffline("owner-a");
    ASSERT_EQ(loaded()->state().value().size(), 1);
    EXPECT_EQ(loaded()->state().value().first().category, QStringLiteral("Rent"));
}

} // namespace
