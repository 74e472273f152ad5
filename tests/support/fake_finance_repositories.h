#pragma once

// The lab's invoices and expenses in memory, for the billing and financial sheet tests: changes
// apply to what is stored as the real repositories do, each kind of call can fail or be held at
// a gate until the test opens it, and the calls are counted.

#include "core/async/completion.h"
#include "core/di/app_container.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/expenses/presentation/expenses_providers.h"
#include "support/recording_audit.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace quorvel::test {

inline QCoro::Task<> passGate(std::optional<Completion<void>> gate)
{
    if (!gate)
        co_return;
    Completion<void> waiting = *gate;
    co_await waiting;
}

class FakeBillingRepository : public BillingRepository
{
public:
    QCoro::Task<QList<Invoice>> getInvoices() override
    {
        ++loads;
        QCoro::Task<> waiting = passGate(loadGate);
        co_await std::move(waiting);
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        QList<Invoice> invoices = stored;
        co_return invoices;
    }
    QCoro::Task<Invoice> syncPatientBilling(QString, QList<InvoiceItemInput>, bool) override
    {
        throw BillingFailure(billing_failure::kSync);
        co_return Invoice {};
    }
    QCoro::Task<Invoice> setInvoicePaymentStatus(QString invoiceId, bool markAsPaid) override
    {
        statusChanges.append({invoiceId, markAsPaid});
        QCoro::Task<> waiting = passGate(changeGate);
        co_await std::move(waiting);
        if (changeFailure)
            std::rethrow_exception(changeFailure);
        Invoice &invoice = find(invoiceId);
        if (!markAsPaid)
            invoice.payments.clear();
        else if (invoice.dueAmount() > 0.005)
            invoice.payments.prepend(Payment {
                invoice.dueAmount(), QStringLiteral("Cash"), now, QStringLiteral("Marked as Paid from Billing")});
        Invoice copy = invoice;
        co_return copy;
    }
    QCoro::Task<Invoice> addPayment(
        QString invoiceId, double amount, QString method, std::optional<QString> note) override
    {
        payments.append({invoiceId, amount, method, note});
        QCoro::Task<> waiting = passGate(changeGate);
        co_await std::move(waiting);
        if (changeFailure)
            std::rethrow_exception(changeFailure);
        Invoice &invoice = find(invoiceId);
        invoice.payments.prepend(Payment {amount, method, now, note});
        Invoice copy = invoice;
        co_return copy;
    }
    QCoro::Task<> deleteInvoice(QString invoiceId) override
    {
        deleted.append(invoiceId);
        QCoro::Task<> waiting = passGate(changeGate);
        co_await std::move(waiting);
        if (changeFailure)
            std::rethrow_exception(changeFailure);
        stored.removeIf([&](const Invoice &i) { return i.id == invoiceId; });
    }

    struct StatusChange
    {
        QString invoiceId;
        bool markAsPaid;
        bool operator==(const StatusChange &) const = default;
    };
    struct PaymentCall
    {
        QString invoiceId;
        double amount;
        QString method;
        std::optional<QString> note;
        bool operator==(const PaymentCall &) const = default;
    };

    QList<Invoice> stored;
    QDateTime now = QDateTime(QDate(2026, 3, 7), QTime(14, 5), Qt::UTC);
    std::exception_ptr loadFailure;
    std::exception_ptr changeFailure;
    std::optional<Completion<void>> loadGate;
    std::optional<Completion<void>> changeGate; // holds every change while set and not done
    int loads = 0;
    QList<StatusChange> statusChanges;
    QList<PaymentCall> payments;
    QStringList deleted;

private:
    Invoice &find(const QString &id)
    {
        for (Invoice &invoice : stored) {
            if (invoice.id == id)
                return invoice;
        }
        throw BillingFailure(QStringLiteral("Invoice not found."));
    }
};

class FakeExpenseRepository : public ExpenseRepository
{
public:
    QCoro::Task<QList<Expense>> getExpenses() override
    {
        ++loads;
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        QList<Expense> expenses = stored;
        co_return expenses;
    }
    QCoro::Task<Expense> createExpense(ExpenseFormData data) override
    {
        created.append(data);
        QCoro::Task<> waiting = passGate(changeGate);
        co_await std::move(waiting);
        if (changeFailure)
            std::rethrow_exception(changeFailure);
        const Expense expense {
            QStringLiteral("new-%1").arg(created.size()), data.amount, data.category, data.note, data.spentAt};
        stored.prepend(expense);
        co_return expense;
    }
    QCoro::Task<> deleteExpense(QString id) override
    {
        deleted.append(id);
        QCoro::Task<> waiting = passGate(changeGate);
        co_await std::move(waiting);
        if (changeFailure)
            std::rethrow_exception(changeFailure);
        stored.removeIf([&](const Expense &e) { return e.id == id; });
    }

    QList<Expense> stored;
    std::exception_ptr loadFailure;
    std::exception_ptr changeFailure;
    std::optional<Completion<void>> changeGate;
    int loads = 0;
    QList<ExpenseFormData> created;
    QStringList deleted;
};

// Puts both behind their use cases and keeps the audit entries in `audit`.
inline void useFinance(AppContainer &container, std::shared_ptr<FakeBillingRepository> billing,
    std::shared_ptr<FakeExpenseRepository> expenses,
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>())
{
    container.overrideWithValue<BillingRepository>(billingRepositoryProvider, std::move(billing));
    container.overrideWithValue<ExpenseRepository>(expenseRepositoryProvider, std::move(expenses));
    recordAuditInto(container, std::move(audit));
}

} // namespace quorvel::test
