// Screens closed, and sessions ended, while their lists are read on a worker: the answer comes back
// to nothing that is gone. Offline over a real database file, whose reads on workers are held
// before they begin until the screen is gone.

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/database/database_test_support.h"
#include "core/database/local_reads.h"
#include "core/di/clock_provider.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/dashboard/presentation/dashboard_home_content.h"
#include "features/expenses/presentation/expenses_providers.h"
#include "features/expenses/presentation/financial_sheet_screen.h"
#include "features/patients/presentation/patient_form_dialog.h"
#include "features/patients/presentation/patients_screen.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/reports_screen.h"
#include "support/fake_patient_repositories.h"
#include "support/ui_test.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace quorvel::test {
namespace {

const QString kOwner = QStringLiteral("owner-a");
const char *const kCreated = "2025-03-01T09:00:00.000Z";

struct Case
{
    const char *name;
    std::function<QWidget *(AppContainer &)> open;
};

const Case kCases[] = {
    {"reports", [](AppContainer &c) -> QWidget * { return new ReportsScreen(c); }},
    {"billing", [](AppContainer &c) -> QWidget * { return new BillingScreen(c); }},
    {"patients", [](AppContainer &c) -> QWidget * { return new PatientsScreen(c); }},
    {"financial sheet", [](AppContainer &c) -> QWidget * { return new FinancialSheetScreen(c); }},
    {"home figures", [](AppContainer &c) -> QWidget * { return new DashboardHomeContent(c, {}); }},
    {"patient form",
        [](AppContainer &c) -> QWidget * { return new PatientFormDialog(c, patientOf("p1", 1, "Asha Verma")); }},
};

class ClosedWhileReadingTest : public UiFixture<LocalDatabaseTest>
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        auto db = openShared();
        const QString created = QString::fromLatin1(kCreated);
        db->execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                                   "selected_tests, created_at) values ('p1', ?, 1, 'Asha Verma', 34, 'Female', "
                                   "'[\"CBC\"]', ?)"),
            {kOwner, created});
        db->execute(QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, status, "
                                   "created_at, updated_at) values ('r1', ?, 'p1', 'CBC', 'Pending', ?, ?)"),
            {kOwner, created, created});
        db->execute(QStringLiteral("insert into local_invoices (id, owner_id, invoice_number, patient_id, "
                                   "discount_amount, created_at, updated_at) values ('i1', ?, 1, 'p1', 0, ?, ?)"),
            {kOwner, created, created});
        db->execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, created_at) "
                                   "values (?, 'City Lab', 'Asha', 'lab@example.com', ?)"),
            {kOwner, created});
        db->execute(QStringLiteral("insert into local_expenses (id, owner_id, amount, category, spent_at, created_at, "
                                   "updated_at) values ('e1', ?, 500, 'Supplies', ?, ?, ?)"),
            {kOwner, created, created, created});
        db->execute(QStringLiteral("insert into local_invoice_items (id, invoice_id, owner_id, test_name, amount) "
                                   "values ('l1', 'i1', ?, 'CBC', 300)"),
            {kOwner});
        LocalReads::setTestHook([this] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (m_holding && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }

    std::unique_ptr<AppContainer> offlineSession()
    {
        auto container = std::make_unique<AppContainer>();
        container->read(offlineOwnerProvider)
            ->set(OfflineOwnerRecord {kOwner, QStringLiteral("pc"), QDateTime::currentDateTimeUtc()});
        container->read(activeDataModeProvider)->setMode(DataMode::offline);
        return container;
    }

    // Every read of the file on a worker waits before it begins until releaseReads().
    void holdReads() { m_holding = true; }
    void releaseReads() { m_holding = false; }

    // Opens the case's screen in a window and closes it again while its reads wait.
    void openAndCloseWhileReading(const Case &c, AppContainer &container)
    {
        NavigatorWindow window(QSize(1280, 800));
        window.navigator()->push(c.open(container), RouteOptions {RouteKind::Page, Transition::none()});
        ASSERT_TRUE(processEventsUntil([] { return LocalReads::running() > 0; })) << "no read started";
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    void TearDown() override
    {
        releaseReads();
        EXPECT_TRUE(processEventsUntil([] { return LocalReads::running() == 0; }));
        LocalReads::setTestHook({});
        UiFixture::TearDown();
        // The process-wide mirror of the mode goes back to its start.
        AppContainer().read(activeDataModeProvider)->setMode(DataMode::online);
    }

private:
    std::atomic<bool> m_holding = false;
};

TEST_F(ClosedWhileReadingTest, AScreenClosedWhileItsListIsReadLeavesTheAnswerToTheSession)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AppContainer> container = offlineSession();
        holdReads();
        ASSERT_NO_FATAL_FAILURE(openAndCloseWhileReading(c, *container));
        settle(); // what only the screen held is let go
        releaseReads();
        ASSERT_TRUE(processEventsUntil([] { return LocalReads::running() == 0; }));
        settle();
        // The lists kept for the session take their answers all the same.
        if (container->isBuilt(reportsProvider)) {
            ASSERT_TRUE(processEventsUntil([&] { return !container->read(reportsProvider)->state().isLoading(); }));
            EXPECT_EQ(container->read(reportsProvider)->state().value().size(), 1);
        }
        if (container->isBuilt(billingControllerProvider)) {
            ASSERT_TRUE(
                processEventsUntil([&] { return !container->read(billingControllerProvider)->state().isLoading(); }));
            EXPECT_EQ(container->read(billingControllerProvider)->state().value().size(), 1);
        }
    }
}

TEST_F(ClosedWhileReadingTest, ASessionEndedWhileItsListsAreReadLeavesNothingToAnswer)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AppContainer> container = offlineSession();
        holdReads();
        ASSERT_NO_FATAL_FAILURE(openAndCloseWhileReading(c, *container));
        // A logout drops the session's container with its lists while they are read.
        container.reset();
        settle();
        releaseReads();
        ASSERT_TRUE(processEventsUntil([] { return LocalReads::running() == 0; }));
        settle();
    }
}

TEST_F(ClosedWhileReadingTest, TheRegistersOfALabAreReadOnAWorkerToo)
{
    // The expenses (like the doctors, technicians and stock) are read through their owned
    // table: a long list, read while the UI thread goes on.
    std::unique_ptr<AppContainer> container = offlineSession();
    // The sheet reads the expenses of its day: the day the lab's rows were made.
    container->overrideWithValue<Clock>(
        clockProvider, std::make_shared<FakeClock>(QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC)));
    holdReads();
    NavigatorWindow window(QSize(1280, 800));
    window.navigator()->push(new FinancialSheetScreen(*container), RouteOptions {RouteKind::Page, Transition::none()});
    ASSERT_TRUE(processEventsUntil([] { return LocalReads::running() > 0; }));
    std::shared_ptr<ExpensesController> expenses = container->read(expensesControllerProvider);
    EXPECT_TRUE(expenses->state().isLoading());
    releaseReads();
    ASSERT_TRUE(processEventsUntil([&] { return !expenses->state().isLoading(); }));
    ASSERT_FALSE(expenses->state().hasError()) << "read on the UI thread, which gave up on the held file";
    EXPECT_EQ(expenses->state().value().size(), 1);
}

} // namespace
} // namespace quorvel::test
