#pragma once

#include "core/di/app_container.h"
#include "core/di/list_controller.h"
#include "features/billing/data/billing_repository_impl.h"
#include "features/billing/domain/billing_use_cases.h"

#include <QPointer>

namespace quorvel {

extern const Provider<BillingRemoteDataSource> billingRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<BillingLocalDataSource> billingLocalDataSourceProvider;
// Follows the data mode.
extern const Provider<BillingRepository> billingRepositoryProvider;
extern const Provider<GetInvoicesUseCase> getInvoicesUseCaseProvider;
extern const Provider<GetInvoicesOfPatientUseCase> getInvoicesOfPatientUseCaseProvider;
extern const Provider<GetInvoicesTouchingUseCase> getInvoicesTouchingUseCaseProvider;
extern const Provider<SyncPatientBillingUseCase> syncPatientBillingUseCaseProvider;
extern const Provider<SetInvoicePaymentStatusUseCase> setInvoicePaymentStatusUseCaseProvider;
extern const Provider<AddPaymentUseCase> addPaymentUseCaseProvider;
extern const Provider<DeleteInvoiceUseCase> deleteInvoiceUseCaseProvider;

extern const Provider<GetInvoicePageUseCase> getInvoicePageUseCaseProvider;

// The lab's newest invoices, newest first, as the Billing list shows them: the first page, and a
// page more each time the list is scrolled to its end (a big lab's list is never read whole). A
// change replaces the list only after the repository took it; deletions and payments write their
// audit entries without waiting, a change of payment status writes none.
class BillingController : public ListController<Invoice>
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;

    using ListController::ListController;

    // Reads the first page afresh; pages read before are dropped.
    void reload();
    // Whether the list goes on past the invoices held.
    bool hasMore() const { return m_next.has_value(); }
    // Reads the next page, unless one is on its way or the list is loading or ends; a page that
    // cannot be read is told by `morePagesFailed` and asked again at the next call.
    void loadMore();
    bool isLoadingMore() const { return m_loadingMore; }
    // An invoice a save elsewhere (a patient's billing) stored: it replaces the listed one of its
    // id, or comes first as the newest; a list still loading, or failed, is read again instead.
    void takeSaved(const Invoice &stored);
    // `invoiceDisplayId` is the invoice's "INV-" form, for the audit entry.
    QCoro::Task<> deleteInvoice(QString invoiceId, QString invoiceDisplayId);
    QCoro::Task<> addPayment(
        QString invoiceId, QString invoiceDisplayId, QString method, std::optional<QString> note, double amount);
    QCoro::Task<> setPaymentStatus(QString invoiceId, bool markAsPaid);

Q_SIGNALS:
    // An invoice stored by a change made here (a payment, a payment status, a patient's billing),
    // whether or not the list holds it: screens that show one invoice or one patient's follow these.
    void invoiceStored(const quorvel::Invoice &stored);
    // An invoice deleted here.
    void invoiceRemoved(const QString &invoiceId);
    // The next page could not be read; `message` says so to the user.
    void morePagesFailed(const QString &message);

private:
    static QCoro::Task<> readFirst(
        QPointer<BillingController> self, std::shared_ptr<GetInvoicePageUseCase> useCase, quint64 read);
    static QCoro::Task<> readMore(QPointer<BillingController> self, std::shared_ptr<GetInvoicePageUseCase> useCase,
        InvoicePageCursor after, quint64 read);
    // `change` applied to the held list; a list still loading, or failed, is read again instead
    // (the change is stored, so the new read holds it).
    void change(const std::function<void(QList<Invoice> &)> &change);
    // The invoice of that id, where the list holds one, becomes `stored`.
    void replace(const QString &invoiceId, const Invoice &stored);

    std::optional<InvoicePageCursor> m_next;
    bool m_loadingMore = false;
    quint64 m_read = 0; // pages of an older read are dropped
};

// Kept while the session lasts (a big lab's list is read once, not on every visit; the app's own
// changes update it); rebuilt when the session (mode, owner, signed-in user) changes.
extern const Provider<BillingController> billingControllerProvider;

} // namespace quorvel
