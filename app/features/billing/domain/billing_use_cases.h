/*
 * Wraps each billing operation in a callable class that forwards its arguments unchanged to the
 * matching BillingRepository method. Every class shares one base, which holds the repository by
 * shared pointer. The base passes that pointer, with a member-function pointer, to
 * callKeepingAlive, so the repository stays held for the life of each returned task. The classes
 * keep no state of their own beyond that pointer.
 */
#pragma once

#include "core/async/keep_alive.h"
#include "features/billing/domain/invoice.h"

#include <memory>

namespace quorvel {

// The billing use cases hold the repository of the mode they were built in; a call keeps it
// alive until it has finished, even when a change of mode rebuilds the use case meanwhile.
class BillingUseCase
{
public:
    explicit BillingUseCase(std::shared_ptr<BillingRepository> repository)
        : m_repository(std::move(repository))
    { }

protected:
    // R is deduced from the method's returned task and Params from its declared parameters. Args
    // are taken by value and moved on. For example, call(&BillingRepository::deleteInvoice, id)
    // yields a QCoro::Task<>.
    template<typename R, typename... Params, typename... Args>
    QCoro::Task<R> call(QCoro::Task<R> (BillingRepository::*method)(Params...), Args... args) const
    {
        return callKeepingAlive(m_repository, method, std::move(args)...);
    }

private:
    // Shared, not owned alone: a task that is still running keeps its own hold on the repository.
    std::shared_ptr<BillingRepository> m_repository;
};

class GetInvoicePageUseCase : public BillingUseCase
{
public:
    using BillingUseCase::BillingUseCase;
    QCoro::Task<InvoicePage> operator()(std::optional<InvoicePageCursor> after, int limit) const
    {
        return call(&BillingRepository::getInvoicePage, std::move(after), limit);
    }
};

class SearchInvoicePageUseCase : public BillingUseCase
{
public:
    using BillingUseCase::BillingUseCase;
    QCoro::Task<InvoicePage> operator()(InvoiceQuery query, std::optional<InvoicePageCursor> after, int limit) const
    {
        // The query is moved, not copied. Filtering by needle and status, and paging, happen in
        // the repository.
        return call(&BillingRepository::searchInvoicePage, std::move(query), std::move(after), limit);
    }
};

class GetInvoicesOfPatientUseCase : public BillingUseCase
{
public:
    using BillingUseCase::BillingUseCase;
    QCoro::Task<QList<Invoice>> operator()(QString patientDisplayId) const
    {
        return call(&BillingRepository::getInvoicesOfPatient, std::move(patientDisplayId));
    }
};

class GetSpanFiguresUseCase : public BillingUseCase
{
public:
    using BillingUseCase::BillingUseCase;
    QCoro::Task<InvoiceSpanFigures> operator()(QDateTime from, QDateTime to, int paymentLimit) const
    {
        return call(&BillingRepository::getSpanFigures, std::move(from), std::move(to), paymentLimit);
    }
};

class GetSpanPaymentPageUseCase : public BillingUseCase
{
public:
    using BillingUseCase::BillingUseCase;
    QCoro::Task<SpanPaymentPage> operator()(QDateTime from, QDateTime to, SpanPaymentCursor after, int limit) const
    {
        return call(&BillingRepository::getSpanPaymentPage, std::move(from), std::move(to), std::move(after), limit);
    }
};

class SyncPatientBillingUseCase : public BillingUseCase
{
public:
    using BillingUseCase::BillingUseCase;
    QCoro::Task<Invoice> operator()(QString patientId, QList<InvoiceItemInput> items, bool paymentReceived) const
    {
        return call(&BillingRepository::syncPatientBilling, std::move(patientId), std::move(items), paymentReceived);
    }
};

class SetInvoicePaymentStatusUseCase : public BillingUseCase
{
public:
    using BillingUseCase::BillingUseCase;
    QCoro::Task<Invoice> operator()(QString invoiceId, bool markAsPaid) const
    {
        // Passing false clears every payment of the invoice. Passing true adds one payment of
        // exactly what is still due, or nothing if no amount is due.
        return call(&BillingRepository::setInvoicePaymentStatus, std::move(invoiceId), markAsPaid);
    }
};

class AddPaymentUseCase : public BillingUseCase
{
public:
    using BillingUseCase::BillingUseCase;
    // Leaving the note out sends no note. The repository also turns a note of only spaces into no
    // note.
    QCoro::Task<Invoice> operator()(
        QString invoiceId, double amount, QString method, std::optional<QString> note = std::nullopt) const
    {
        return call(&BillingRepository::addPayment, std::move(invoiceId), amount, std::move(method), std::move(note));
    }
};

class DeleteInvoiceUseCase : public BillingUseCase
{
public:
    using BillingUseCase::BillingUseCase;
    QCoro::Task<> operator()(QString invoiceId) const
    {
        return call(&BillingRepository::deleteInvoice, std::move(invoiceId));
    }
};

} // namespace quorvel
