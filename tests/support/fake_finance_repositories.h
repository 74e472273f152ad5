#pragma once

// The lab's invoices and expenses in memory, for the billing and financial sheet tests: changes
// apply to what is stored as the real repositories do (both answer to their repositories'
// contracts), each kind of call can fail or be held at a gate until the test opens it, and the
// calls are counted.

#include "core/async/clock.h"
#include "core/async/completion.h"
#include "core/di/app_container.h"
#include "core/utils/display_ids.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/expenses/presentation/expenses_providers.h"
#include "support/recording_audit.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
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
        QList<Invoice> invoices = listLimit ? stored.first(std::min(*listLimit, stored.size())) : stored;
        co_return invoices;
    }
    // A page of a span's payments after the first, cut from the list; held by `pageGate` as it was
    // when asked, then failing with `pageFailure` as it is then.
    QCoro::Task<SpanPaymentPage> getSpanPaymentPage(
        QDateTime from, QDateTime to, SpanPaymentCursor after, int limit) override
    {
        ++pageReads;
        QCoro::Task<> waiting = passGate(pageGate);
        co_await std::move(waiting);
        if (pageFailure)
            std::rethrow_exception(pageFailure);
        QCoro::Task<SpanPaymentPage> reading = BillingRepository::getSpanPaymentPage(from, to, after, limit);
        co_return co_await std::move(reading);
    }
    // The patient's invoices among all those stored (whatever `listLimit` keeps out of the list),
    // as they stood when asked; held by `loadGate`, then by `patientGate` as it was when asked.
    QCoro::Task<QList<Invoice>> getInvoicesOfPatient(QString patientDisplayId) override
    {
        ++patientReads;
        QList<Invoice> invoices = stored;
        invoices.removeIf([&](const Invoice &invoice) { return invoice.patientDisplayId != patientDisplayId; });
        QCoro::Task<> waiting = passGate(loadGate);
        QCoro::Task<> waitingForPatient = passGate(patientGate);
        co_await std::move(waiting);
        co_await std::move(waitingForPatient);
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        co_return invoices;
    }
    // The patient's one invoice (made with the next number on the first save, newest first) gets
    // exactly these lines; asked, what is still due is paid in cash.
    QCoro::Task<Invoice> syncPatientBilling(QString patientId, QList<InvoiceItemInput> items, bool paid) override
    {
        QCoro::Task<> waiting = passGate(changeGate);
        co_await std::move(waiting);
        if (changeFailure)
            std::rethrow_exception(changeFailure);
        auto invoice
            = std::find_if(stored.begin(), stored.end(), [&](const Invoice &i) { return i.patientId == patientId; });
        if (invoice == stored.end()) {
            for (const Invoice &known : stored)
                m_lastNumber = std::max(m_lastNumber, known.invoiceNumber);
            const std::optional<KnownPatient> patient
                = patients.contains(patientId) ? std::optional<KnownPatient>(patients.value(patientId)) : std::nullopt;
            Invoice made;
            made.id = QStringLiteral("invoice-%1").arg(++m_lastNumber);
            made.invoiceNumber = m_lastNumber;
            made.patientId = patientId;
            made.patientName = patient ? patient->fullName : QStringLiteral("Unknown patient");
            made.patientDisplayId = patientDisplayId(patient ? patient->number : 0);
            made.createdAt = time();
            stored.prepend(made);
            invoice = stored.begin();
        }
        invoice->invoiceItems.clear();
        for (const InvoiceItemInput &item : items)
            invoice->invoiceItems.append(InvoiceItem {item.testName, item.amount});
        if (paid)
            payWhatIsDue(*invoice);
        Invoice copy = *invoice;
        co_return copy;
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
        else
            payWhatIsDue(invoice);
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
        // The note trimmed, a blank note none, as the stores keep it.
        const QString trimmed = note.value_or(QString()).trimmed();
        invoice.payments.prepend(
            Payment {amount, method, time(), trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed)});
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

    // A patient of the lab, as the stores join it into an invoice.
    struct KnownPatient
    {
        QString fullName;
        qint64 number = 0;
    };

    QList<Invoice> stored;
    QHash<QString, KnownPatient> patients; // by patient id
    QDateTime now = QDateTime(QDate(2026, 3, 7), QTime(14, 5), Qt::UTC);
    const Clock *clock = nullptr; // when set, times come from it rather than `now`
    std::exception_ptr loadFailure;
    std::exception_ptr changeFailure;
    std::exception_ptr pageFailure;
    std::optional<Completion<void>> loadGate;
    std::optional<Completion<void>> patientGate;
    std::optional<Completion<void>> pageGate;
    std::optional<Completion<void>> changeGate; // holds every change while set and not done
    // When set, getInvoices() answers only the first this many stored: a big lab's newest.
    std::optional<qsizetype> listLimit;
    int loads = 0;
    int patientReads = 0;
    int pageReads = 0;
    QList<StatusChange> statusChanges;
    QList<PaymentCall> payments;
    QStringList deleted;

private:
    QDateTime time() const { return clock ? clock->now() : now; }
    void payWhatIsDue(Invoice &invoice) const
    {
        if (invoice.dueAmount() > 0.005)
            invoice.payments.prepend(Payment {
                invoice.dueAmount(), QStringLiteral("Cash"), time(), QStringLiteral("Marked as Paid from Billing")});
    }
    Invoice &find(const QString &id)
    {
        for (Invoice &invoice : stored) {
            if (invoice.id == id)
                return invoice;
        }
        throw BillingFailure(QStringLiteral("Invoice not found."));
    }

    qint64 m_lastNumber = 0; // numbers count invoices, deleted ones too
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
        // As the stores keep it: the note trimmed, a blank note none; listed newest spent first.
        const QString note = data.note.value_or(QString()).trimmed();
        const Expense expense {QStringLiteral("new-%1").arg(created.size()), data.amount, data.category,
            note.isEmpty() ? std::nullopt : std::optional<QString>(note), data.spentAt};
        const auto later = std::find_if(
            stored.begin(), stored.end(), [&](const Expense &e) { return e.spentAt <= expense.spentAt; });
        stored.insert(later, expense);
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
