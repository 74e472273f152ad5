#pragma once

#include "core/di/app_container.h"
#include "core/di/paged_list_controller.h"
#include "features/billing/data/billing_repository_impl.h"
#include "features/billing/domain/billing_use_cases.h"


namespace quorvel {

extern const Provider<BillingRemoteDataSource> billingRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<BillingLocalDataSource> billingLocalDataSourceProvider;
// Follows the data mode.
extern const Provider<BillingRepository> billingRepositoryProvider;
extern const Provider<GetInvoicesOfPatientUseCase> getInvoicesOfPatientUseCaseProvider;
extern const Provider<GetSpanFiguresUseCase> getSpanFiguresUseCaseProvider;
extern const Provider<GetSpanPaymentPageUseCase> getSpanPaymentPageUseCaseProvider;
extern const Provider<SyncPatientBillingUseCase> syncPatientBillingUseCaseProvider;
extern const Provider<SetInvoicePaymentStatusUseCase> setInvoicePaymentStatusUseCaseProvider;
extern const Provider<AddPaymentUseCase> addPaymentUseCaseProvider;
extern const Provider<DeleteInvoiceUseCase> deleteInvoiceUseCaseProvider;

extern const Provider<GetInvoicePageUseCase> getInvoicePageUseCaseProvider;
extern const Provider<SearchInvoicePageUseCase> searchInvoicePageUseCaseProvider;

// The lab's newest invoices, newest first, as the Billing list shows them: the first page, and a
// page more each time the list is scrolled to its end (a big lab's list is never read whole). A
// change replaces the list only after the repository took it; deletions and payments write their
// audit entries without waiting, a change of payment status writes none.
class BillingController : public PagedListController<Invoice>
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;

    // Its rows show each invoice's patient; payments taken here it applies itself.
    explicit BillingController(AppContainer &container)
        : PagedListController(container, kPageSize, LabChange::patient)
    { }

    // Reads the first page afresh; pages read before are dropped.
    void reload() { reloadPages(); }
    // An invoice a save elsewhere (a patient's billing) stored: it replaces the listed one of its
    // id, or stands where the list orders it (a new one first); a list still loading, or failed,
    // is read again instead.
    void takeSaved(const Invoice &stored);
    // The patient was deleted (its invoice with it): the invoices held for it leave the list at
    // once, each told as removed, and then the patient's (patientInvoicesRemoved).
    void dropPatient(const QString &patientId);
    // `invoiceDisplayId` is the invoice's "INV-" form, for the audit entry.
    QCoro::Task<> deleteInvoice(QString invoiceId, QString invoiceDisplayId);
    QCoro::Task<> addPayment(
        QString invoiceId, QString invoiceDisplayId, QString method, std::optional<QString> note, double amount);
    QCoro::Task<> setPaymentStatus(QString invoiceId, bool markAsPaid);

Q_SIGNALS:
    // An invoice stored by a change made here (a payment, a payment status, a patient's billing),
    // whether or not the list holds it: screens that show one invoice or one patient's follow these.
    void invoiceStored(const quorvel::Invoice &stored);
    // An invoice deleted here, or with its patient.
    void invoiceRemoved(const QString &invoiceId);
    // A patient deleted here: every invoice of theirs went with them, held here or not.
    void patientInvoicesRemoved(const QString &patientId);
    // The next page could not be read; `message` says so to the user.
    void morePagesFailed(const QString &message);

protected:
    Reader pageReader() override;
    void nextPageFailed(std::exception_ptr failure) override;

private:
    // The invoice of that id, where the list holds one, becomes `stored`.
    void replace(const QString &invoiceId, const Invoice &stored);
};

// Kept while the session lasts, read afresh on each visit of its screen (what it holds shows
// meanwhile); rebuilt when the session (mode, owner, signed-in user) changes.
extern const Provider<BillingController> billingControllerProvider;

} // namespace quorvel
