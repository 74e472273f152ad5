#include "features/billing/presentation/billing_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/utils/numbers.h"
#include "features/audit/presentation/audit_providers.h"

#include <QPointer>

#include <algorithm>

namespace quorvel {

const Provider<BillingRemoteDataSource> billingRemoteDataSourceProvider(
    "billingRemoteDataSourceProvider", [](AppContainer &c) {
        watchSignedInUser(c);
        return std::make_shared<BillingRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<BillingLocalDataSource> billingLocalDataSourceProvider(
    "billingLocalDataSourceProvider", [](AppContainer &c) {
        return std::make_shared<BillingLocalDataSource>(requireOfflineOwnerId(c), c.read(localDatabaseProvider));
    });

const Provider<BillingRepository> billingRepositoryProvider(
    "billingRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<BillingRepository> {
        if (watchDataMode(c) == DataMode::offline)
            return std::make_shared<BillingLocalRepositoryImpl>(c.read(billingLocalDataSourceProvider));
        return std::make_shared<BillingRepositoryImpl>(c.read(billingRemoteDataSourceProvider));
    });

namespace {

template<typename UseCase>
std::shared_ptr<UseCase> overRepository(AppContainer &c)
{
    return std::make_shared<UseCase>(c.read(billingRepositoryProvider));
}

} // namespace

const Provider<GetInvoicePageUseCase> getInvoicePageUseCaseProvider(
    "getInvoicePageUseCaseProvider", overRepository<GetInvoicePageUseCase>);
const Provider<SearchInvoicePageUseCase> searchInvoicePageUseCaseProvider(
    "searchInvoicePageUseCaseProvider", overRepository<SearchInvoicePageUseCase>);
const Provider<GetInvoicesOfPatientUseCase> getInvoicesOfPatientUseCaseProvider(
    "getInvoicesOfPatientUseCaseProvider", overRepository<GetInvoicesOfPatientUseCase>);
const Provider<GetSpanFiguresUseCase> getSpanFiguresUseCaseProvider(
    "getSpanFiguresUseCaseProvider", overRepository<GetSpanFiguresUseCase>);
const Provider<GetSpanPaymentPageUseCase> getSpanPaymentPageUseCaseProvider(
    "getSpanPaymentPageUseCaseProvider", overRepository<GetSpanPaymentPageUseCase>);
const Provider<SyncPatientBillingUseCase> syncPatientBillingUseCaseProvider(
    "syncPatientBillingUseCaseProvider", overRepository<SyncPatientBillingUseCase>);
const Provider<SetInvoicePaymentStatusUseCase> setInvoicePaymentStatusUseCaseProvider(
    "setInvoicePaymentStatusUseCaseProvider", overRepository<SetInvoicePaymentStatusUseCase>);
const Provider<AddPaymentUseCase> addPaymentUseCaseProvider(
    "addPaymentUseCaseProvider", overRepository<AddPaymentUseCase>);
const Provider<DeleteInvoiceUseCase> deleteInvoiceUseCaseProvider(
    "deleteInvoiceUseCaseProvider", overRepository<DeleteInvoiceUseCase>);

BillingController::Reader BillingController::pageReader()
{
    return pageReaderOf<BillingFailure>(m_container, getInvoicePageUseCaseProvider, billing_failure::kLoad);
}

void BillingController::nextPageFailed(std::exception_ptr failure)
{
    Q_EMIT morePagesFailed(failureMessageOr<BillingFailure>(failure, billing_failure::kLoad));
}

void BillingController::replace(const QString &invoiceId, const Invoice &stored)
{
    change([&](QList<Invoice> &list) {
        for (Invoice &invoice : list) {
            if (invoice.id == invoiceId)
                invoice = stored;
        }
    });
    Q_EMIT invoiceStored(stored);
}

void BillingController::takeSaved(const Invoice &stored)
{
    place(stored, [](const Invoice &a, const Invoice &b) { return a.createdAt > b.createdAt; });
    Q_EMIT invoiceStored(stored);
}

void BillingController::dropPatient(const QString &patientId)
{
    QStringList removed;
    drop([&](const Invoice &invoice) {
        if (invoice.patientId != patientId)
            return false;
        removed.append(invoice.id);
        return true;
    });
    for (const QString &invoiceId : std::as_const(removed))
        Q_EMIT invoiceRemoved(invoiceId);
    Q_EMIT patientInvoicesRemoved(patientId);
}

QCoro::Task<> BillingController::deleteInvoice(QString invoiceId, QString invoiceDisplayId)
{
    QPointer<BillingController> self(this);
    auto useCase = readOrFail<BillingFailure>(deleteInvoiceUseCaseProvider, billing_failure::kDelete);
    QCoro::Task<> deleting = (*useCase)(invoiceId);
    co_await std::move(deleting);
    if (!self)
        co_return;
    self->change([&](QList<Invoice> &list) { list.removeIf([&](const Invoice &i) { return i.id == invoiceId; }); });
    Q_EMIT self->invoiceRemoved(invoiceId);
    recordAudit(self->m_container,
        AuditAction {QStringLiteral("invoice.deleted"), QStringLiteral("invoice"),
            QStringLiteral("Deleted invoice ") + invoiceDisplayId, invoiceId, std::nullopt, std::nullopt});
}

QCoro::Task<> BillingController::addPayment(
    QString invoiceId, QString invoiceDisplayId, QString method, std::optional<QString> note, double amount)
{
    QPointer<BillingController> self(this);
    auto useCase = readOrFail<BillingFailure>(addPaymentUseCaseProvider, billing_failure::kPayment);
    QCoro::Task<Invoice> paying = (*useCase)(invoiceId, amount, method, std::move(note));
    const Invoice stored = co_await std::move(paying);
    if (!self)
        co_return;
    self->replace(invoiceId, stored);
    recordAudit(self->m_container,
        AuditAction {QStringLiteral("payment.recorded"), QStringLiteral("payment"),
            QStringLiteral("Recorded a %1 %2 payment on invoice %3")
                .arg(formatAmount(amount), method, invoiceDisplayId),
            invoiceId, std::nullopt, std::nullopt});
}

QCoro::Task<> BillingController::setPaymentStatus(QString invoiceId, bool markAsPaid)
{
    QPointer<BillingController> self(this);
    auto useCase = readOrFail<BillingFailure>(setInvoicePaymentStatusUseCaseProvider, billing_failure::kPaymentStatus);
    QCoro::Task<Invoice> marking = (*useCase)(invoiceId, markAsPaid);
    const Invoice stored = co_await std::move(marking);
    if (self)
        self->replace(invoiceId, stored);
}

const Provider<BillingController> billingControllerProvider("billingControllerProvider", [](AppContainer &c) {
    watchSession(c);
    auto controller = std::make_shared<BillingController>(c);
    controller->reload();
    return controller;
});

} // namespace quorvel
