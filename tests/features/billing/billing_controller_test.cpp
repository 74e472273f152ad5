// The billing controller over a repository in memory: the list it holds after each change and
// the audit entries it writes; the payment check that holds reports back; its message.

#include "core/async/completion.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/payment_gate.h"
#include "support/recording_audit.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace billing_controller_test {

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

Invoice invoiceOf(const char *id, qint64 number, const char *patient, QList<double> lines, QList<double> paid = {})
{
    Invoice invoice;
    invoice.id = QString::fromUtf8(id);
    invoice.invoiceNumber = number;
    invoice.patientDisplayId = QString::fromUtf8(patient);
    for (double amount : lines)
        invoice.invoiceItems.append(InvoiceItem {QStringLiteral("Test"), amount});
    for (double amount : paid)
        invoice.payments.append(
            Payment {amount, QStringLiteral("Cash"), QDateTime(QDate(2025, 1, 5), QTime(9, 0), Qt::UTC)});
    return invoice;
}

QStringList idsOf(const QList<Invoice> &invoices)
{
    QStringList ids;
    for (const Invoice &invoice : invoices)
        ids << invoice.id;
    return ids;
}

// Invoices in memory; `fail` makes changes fail, `failLoad` the load, `loadGate` holds the load.
class FakeBilling : public BillingRepository
{
public:
    QCoro::Task<QList<Invoice>> getInvoices() override
    {
        ++loads;
        if (loadGate) {
            Completion<void> gate = *loadGate;
            co_await gate;
        }
        if (failLoad)
            throw BillingFailure(billing_failure::kLoad);
        QList<Invoice> copy = stored; // `co_return stored;` would move the member out
        co_return copy;
    }
    QCoro::Task<Invoice> syncPatientBilling(QString, QList<InvoiceItemInput>, bool) override
    {
        throw BillingFailure(billing_failure::kSync);
        co_return Invoice {};
    }
    QCoro::Task<Invoice> setInvoicePaymentStatus(QString invoiceId, bool markAsPaid) override
    {
        if (fail)
            throw BillingFailure(billing_failure::kPaymentStatus);
        Invoice invoice = find(invoiceId);
        if (!markAsPaid)
            invoice.payments.clear();
        else if (invoice.dueAmount() > 0.005)
            invoice.payments.prepend(Payment {invoice.dueAmount(), QStringLiteral("Cash"), QDateTime()});
        co_return invoice;
    }
    QCoro::Task<Invoice> addPayment(
        QString invoiceId, double amount, QString method, std::optional<QString> note) override
    {
        if (fail)
            throw BillingFailure(billing_failure::kPayment);
        Invoice invoice = find(invoiceId);
        invoice.payments.prepend(Payment {amount, method, QDateTime(), note});
        co_return invoice;
    }
    QCoro::Task<> deleteInvoice(QString invoiceId) override
    {
        if (fail)
            throw BillingFailure(billing_failure::kDelete);
        deleted << invoiceId;
        co_return;
    }

    QList<Invoice> stored;
    QStringList deleted;
    int loads = 0;
    bool fail = false;
    bool failLoad = false;
    std::optional<Completion<void>> loadGate;

private:
    Invoice find(const QString &id) const
    {
        for (const Invoice &invoice : stored) {
            if (invoice.id == id)
                return invoice;
        }
        return invoiceOf(qPrintable(id), 99, "PT-00099", {700});
    }
};

class BillingControllerTest : public test::AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        container.overrideWithValue<BillingRepository>(billingRepositoryProvider, billing);
        test::recordAuditInto(container, audit);
    }

    std::shared_ptr<BillingController> loaded()
    {
        auto controller = watch.get();
        EXPECT_TRUE(test::processEventsUntil([&] { return !controller->state().isLoading(); }));
        return controller;
    }

    QStringList auditLines() const
    {
        QStringList out;
        for (const AuditAction &action : audit->actions)
            out << QStringLiteral("%1 %2 %3: %4")
                       .arg(action.action, action.entityType, action.entityId.value_or(QStringLiteral("-")),
                           action.description);
        return out;
    }

    AppContainer container;
    std::shared_ptr<FakeBilling> billing = std::make_shared<FakeBilling>();
    std::shared_ptr<test::RecordingAuditRepository> audit = std::make_shared<test::RecordingAuditRepository>();
    ProviderWatch<BillingController> watch {container, billingControllerProvider};
};

} // namespace

TEST_F(BillingControllerTest, ChangesReplaceTheirInvoiceInPlaceAndDeletionsAndPaymentsAreRecorded)
{
    billing->stored = {invoiceOf("a", 12, "PT-00001", {1500}), invoiceOf("b", 13, "PT-00002", {300})};
    auto controller = loaded();
    EXPECT_EQ(idsOf(controller->state().value()), (QStringList {"a", "b"}));

    test::runTask(controller->addPayment(
        QStringLiteral("a"), QStringLiteral("INV-00012"), QStringLiteral("Cash"), std::nullopt, 1500));
    EXPECT_EQ(controller->state().value()[0].status(), InvoiceStatus::paid) << "the returned invoice replaced it";
    test::runTask(controller->setPaymentStatus(QStringLiteral("a"), false));
    EXPECT_TRUE(controller->state().value()[0].payments.isEmpty());
    test::runTask(controller->deleteInvoice(QStringLiteral("b"), QStringLiteral("INV-00013")));
    EXPECT_EQ(idsOf(controller->state().value()), QStringList {"a"});

    // Invoices the list does not hold: nothing is added, nothing removed.
    test::runTask(controller->addPayment(
        QStringLiteral("x"), QStringLiteral("INV-00099"), QStringLiteral("Card"), QStringLiteral("deposit"), 12.5));
    test::runTask(controller->setPaymentStatus(QStringLiteral("y"), true));
    test::runTask(controller->deleteInvoice(QStringLiteral("z"), QStringLiteral("INV-00404")));
    EXPECT_EQ(idsOf(controller->state().value()), QStringList {"a"});
    EXPECT_EQ(billing->deleted, (QStringList {"b", "z"}));

    ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 4; }));
    EXPECT_EQ(auditLines(),
        (QStringList {"payment.recorded payment a: Recorded a 1500 Cash payment on invoice INV-00012",
            "invoice.deleted invoice b: Deleted invoice INV-00013",
            "payment.recorded payment x: Recorded a 12.50 Card payment on invoice INV-00099",
            "invoice.deleted invoice z: Deleted invoice INV-00404"}))
        << "a change of payment status writes none";
    for (const AuditAction &action : audit->actions)
        EXPECT_FALSE(action.metadata.has_value());
}

TEST_F(BillingControllerTest, AFailedChangeLeavesTheListAndTheLogAlone)
{
    billing->stored = {invoiceOf("a", 12, "PT-00001", {1500})};
    auto controller = loaded();
    const QList<Invoice> before = controller->state().value();
    billing->fail = true;
    const struct
    {
        const char *what;
        std::function<QCoro::Task<>()> change;
        QString sentence;
    } cases[] = {
        {"payment",
            [&] {
                return controller->addPayment(
                    QStringLiteral("a"), QStringLiteral("INV-00012"), QStringLiteral("Cash"), std::nullopt, 10);
            },
            billing_failure::kPayment},
        {"status", [&] { return controller->setPaymentStatus(QStringLiteral("a"), true); },
            billing_failure::kPaymentStatus},
        {"delete", [&] { return controller->deleteInvoice(QStringLiteral("a"), QStringLiteral("INV-00012")); },
            billing_failure::kDelete},
    };
    for (const auto &c : cases) {
        try {
            test::runTask(c.change());
            ADD_FAILURE() << c.what << " did not fail";
        } catch (const BillingFailure &failure) {
            EXPECT_EQ(failure.message(), c.sentence) << c.what;
        }
        EXPECT_EQ(controller->state().value(), before) << c.what;
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(audit->actions.isEmpty());
}

TEST_F(BillingControllerTest, AnAuditEntryThatCannotBeWrittenDoesNotUndoThePayment)
{
    billing->stored = {invoiceOf("a", 12, "PT-00001", {1500})};
    auto controller = loaded();
    audit->fail = true;
    test::runTask(controller->addPayment(
        QStringLiteral("a"), QStringLiteral("INV-00012"), QStringLiteral("Cash"), std::nullopt, 500));
    EXPECT_EQ(controller->state().value()[0].paidAmount(), 500);
    EXPECT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 1; }));
}

TEST_F(BillingControllerTest, AFailedLoadIsTheErrorStateAndAChangeOfModeLoadsAfresh)
{
    billing->failLoad = true;
    auto controller = loaded();
    ASSERT_TRUE(controller->state().hasError());
    EXPECT_EQ(controller->state().errorMessage(), billing_failure::kLoad);

    billing->failLoad = false;
    billing->stored = {invoiceOf("a", 1, "PT-00001", {100})};
    container.read(offlineOwnerProvider)->set(OfflineOwnerRecord {QStringLiteral("owner-b"), QStringLiteral("pc")});
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    auto rebuilt = loaded();
    EXPECT_NE(rebuilt, controller) << "a list belongs to one session";
    EXPECT_EQ(idsOf(rebuilt->state().value()), QStringList {"a"});
    EXPECT_EQ(billing->loads, 2);
}

TEST(BillingProviders, OfflineTheLocalRepositoryServesAndWithoutAnOwnerTheListFails)
{
    AppContainer container;
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    ProviderWatch<BillingController> watch(container, billingControllerProvider);
    auto controller = watch.get();
    ASSERT_TRUE(controller->state().hasError());
    EXPECT_EQ(controller->state().errorMessage(), billing_failure::kLoad);

    container.read(offlineOwnerProvider)->set(OfflineOwnerRecord {QStringLiteral("owner-a"), QStringLiteral("pc")});
    EXPECT_TRUE(std::dynamic_pointer_cast<BillingLocalRepositoryImpl>(container.read(billingRepositoryProvider)));
    EXPECT_FALSE(container.isBuilt(billingRemoteDataSourceProvider)) << "the other mode's source is never asked for";
}

// ---- the payment check --------------------------------------------------------------------

TEST_F(BillingControllerTest, APatientsReportsAreHeldBackOnlyWhileTheirFeesAreDue)
{
    const struct
    {
        const char *what;
        QList<Invoice> invoices;
        bool pending;
    } cases[] = {
        {"no invoice of the patient", {invoiceOf("o", 1, "PT-00070", {500})}, false},
        {"an invoice that totals 0", {invoiceOf("a", 1, "PT-00007", {0})}, false},
        {"unpaid", {invoiceOf("a", 1, "PT-00007", {500})}, true},
        {"partly paid", {invoiceOf("a", 1, "PT-00007", {500}, {200})}, true},
        {"fully paid", {invoiceOf("a", 1, "PT-00007", {500}, {500})}, false},
        {"exactly 0.005 due", {invoiceOf("a", 1, "PT-00007", {0.005})}, false},
        // The rule is read literally on doubles: 100.005 - 100 falls just below 0.005 and counts as
        // nothing due, while 10.005 - 10 lands just above it.
        {"100.005 less 100 paid", {invoiceOf("a", 1, "PT-00007", {100.005}, {100})}, false},
        {"10.005 less 10 paid", {invoiceOf("a", 1, "PT-00007", {10.005}, {10})}, true},
        {"two invoices summed",
            {invoiceOf("a", 1, "PT-00007", {0.005}), invoiceOf("o", 2, "PT-00070", {900}),
                invoiceOf("b", 3, "PT-00007", {0.005})},
            true},
        {"a paid invoice beside one of 0",
            {invoiceOf("a", 1, "PT-00007", {300}, {300}), invoiceOf("b", 2, "PT-00007", {0})}, false},
    };
    for (const auto &c : cases) {
        // A container per case: the list loads afresh, as it does when no screen holds it.
        AppContainer fresh;
        auto repository = std::make_shared<FakeBilling>();
        repository->stored = c.invoices;
        fresh.overrideWithValue<BillingRepository>(billingRepositoryProvider, repository);
        EXPECT_EQ(test::runTask(isReportPaymentPending(fresh, QStringLiteral("PT-00007"))), c.pending) << c.what;
        EXPECT_EQ(repository->loads, 1) << c.what;
    }
}

TEST_F(BillingControllerTest, TheCheckReadsThePatientsInvoicesAndLeavesTheHeldListAlone)
{
    billing->stored = {invoiceOf("a", 1, "PT-00007", {500}), invoiceOf("o", 2, "PT-00070", {900})};
    auto controller = loaded();
    const int loads = billing->loads;
    EXPECT_TRUE(test::runTask(isReportPaymentPending(container, QStringLiteral("PT-00007"))));
    // This fake answers the one patient's question from its whole list; a real store asks for
    // that patient alone.
    EXPECT_EQ(billing->loads, loads + 1) << "one read, for the patient";
    EXPECT_FALSE(controller->state().isLoading()) << "the list on screen is not read again";
    EXPECT_EQ(idsOf(controller->state().value()), (QStringList {"a", "o"}));
}

TEST_F(BillingControllerTest, WhenInvoicesCannotBeLoadedTheReportIsReleasedAndTheReasonLogged)
{
    billing->failLoad = true;
    EXPECT_FALSE(test::runTask(isReportPaymentPending(container, QStringLiteral("PT-00007"))));
    const QStringList lines = logMessages().filter(QStringLiteral("isReportPaymentPending"));
    ASSERT_EQ(lines.size(), 1) << logMessages().join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(billing_failure::kLoad)) << lines[0].toStdString();
}

class PaymentPendingSnackTest : public test::UiTest
{
};

TEST_F(PaymentPendingSnackTest, IsRedAndShowsForFourSeconds)
{
    test::NavigatorWindow host;
    test::FakeClock clock;
    FloatingMessenger *messenger = host.navigator()->messenger();
    messenger->setClock(&clock);
    showPaymentPendingSnack(host.home());
    ASSERT_TRUE(messenger->isShowing());
    EXPECT_EQ(messenger->currentText(),
        QStringLiteral("Payment Pending \u2014 Please pay the test fees before generating the report."));
    EXPECT_EQ(FloatingMessenger::background(messenger->currentKind()).rgba(), 0xFFD92D20);
    clock.advance(3999ms);
    EXPECT_TRUE(messenger->isShowing());
    clock.advance(1ms);
    EXPECT_FALSE(messenger->isShowing());
}

} // namespace billing_controller_test
