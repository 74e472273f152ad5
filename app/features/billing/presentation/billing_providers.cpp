#include "features/billing/presentation/billing_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/utils/numbers.h"
#include "features/audit/presentation/audit_providers.h"

#include <QPointer>
#include <QSet>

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

const Provider<GetInvoicesUseCase> getInvoicesUseCaseProvider(
    "getInvoicesUseCaseProvider", overRepository<GetInvoicesUseCase>);
const Provider<GetInvoicePageUseCase> getInvoicePageUseCaseProvider(
    "getInvoicePageUseCaseProvider", overRepository<GetInvoicePageUseCase>);
const Provider<GetInvoicesOfPatientUseCase> getInvoicesOfPatientUseCaseProvider(
    "getInvoicesOfPatientUseCaseProvider", overRepository<GetInvoicesOfPatientUseCase>);
const Provider<GetInvoicesTouchingUseCase> getInvoicesTouchingUseCaseProvider(
    "getInvoicesTouchingUseCaseProvider", overRepository<GetInvoicesTouchingUseCase>);
const Provider<SyncPatientBillingUseCase> syncPatientBillingUseCaseProvider(
    "syncPatientBillingUseCaseProvider", overRepository<SyncPatientBillingUseCase>);
const Provider<SetInvoicePaymentStatusUseCase> setInvoicePaymentStatusUseCaseProvider(
    "setInvoicePaymentStatusUseCaseProvider", overRepository<SetInvoicePaymentStatusUseCase>);
const Provider<AddPaymentUseCase> addPaymentUseCaseProvider(
    "addPaymentUseCaseProvider", overRepository<AddPaymentUseCase>);
const Provider<DeleteInvoiceUseCase> deleteInvoiceUseCaseProvider(
    "deleteInvoiceUseCaseProvider", overRepository<DeleteInvoiceUseCase>);

void BillingController::reload()
{
    const quint64 read = ++m_read;
    m_next.reset();
    m_loadingMore = false;
    std::shared_ptr<GetInvoicePageUseCase> useCase;
    try {
        useCase = readOrFail<BillingFailure>(getInvoicePageUseCaseProvider, billing_failure::kLoad);
    } catch (...) {
        setState(state().toError(std::current_exception()));
        return;
    }
    setState(state().toLoading());
    fireAndForget(readFirst(QPointer<BillingController>(this), std::move(useCase), read),
        QStringLiteral("BillingController.reload"));
}

QCoro::Task<> BillingController::readFirst(
    QPointer<BillingController> self, std::shared_ptr<GetInvoicePageUseCase> useCase, quint64 read)
{
    InvoicePage page;
    std::exception_ptr failure;
    try {
        QCoro::Task<InvoicePage> reading = (*useCase)(std::nullopt, kPageSize);
        page = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_read != read)
        co_return;
    if (failure) {
        self->setState(self->state().toError(failure));
        co_return;
    }
    self->m_next = page.next;
    self->setState(AsyncValue<QList<Invoice>>::data(std::move(page.invoices)));
}

void BillingController::loadMore()
{
    const auto &held = state();
    if (!m_next || m_loadingMore || held.isLoading() || !held.hasValue() || held.hasError())
        return;
    std::shared_ptr<GetInvoicePageUseCase> useCase;
    try {
        useCase = readOrFail<BillingFailure>(getInvoicePageUseCaseProvider, billing_failure::kLoad);
    } catch (...) {
        Q_EMIT morePagesFailed(billing_failure::kLoad);
        return;
    }
    m_loadingMore = true;
    fireAndForget(readMore(QPointer<BillingController>(this), std::move(useCase), *m_next, m_read),
        QStringLiteral("BillingController.loadMore"));
}

QCoro::Task<> BillingController::readMore(QPointer<BillingController> self,
    std::shared_ptr<GetInvoicePageUseCase> useCase, InvoicePageCursor after, quint64 read)
{
    InvoicePage page;
    std::exception_ptr failure;
    try {
        QCoro::Task<InvoicePage> reading = (*useCase)(after, kPageSize);
        page = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_read != read)
        co_return;
    self->m_loadingMore = false;
    if (failure) {
        Q_EMIT self->morePagesFailed(failureMessageOr<BillingFailure>(failure, billing_failure::kLoad));
        co_return;
    }
    self->m_next = page.next;
    self->edit([&](QList<Invoice> &list) {
        // An invoice made here since the first page may stand in both: the one held stays.
        QSet<QString> held;
        for (const Invoice &invoice : std::as_const(list))
            held.insert(invoice.id);
        for (Invoice &invoice : page.invoices) {
            if (!held.contains(invoice.id))
                list.append(std::move(invoice));
        }
    });
}

void BillingController::change(const std::function<void(QList<Invoice> &)> &change)
{
    if (state().isLoading() || !state().hasValue() || state().hasError()) {
        reload();
        return;
    }
    edit(change);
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
    const bool more = hasMore();
    change([&](QList<Invoice> &list) {
        // Looked for without a copy of the list: it is copied once, by the change itself.
        const QList<Invoice> &held = std::as_const(list);
        const auto found
            = std::find_if(held.begin(), held.end(), [&](const Invoice &invoice) { return invoice.id == stored.id; });
        if (found != held.end()) {
            list[found - held.begin()] = stored;
            return;
        }
        // Not held: a new invoice comes first; an older one stands where the list orders it, or is
        // left to the page that holds it.
        const auto place = std::find_if(
            held.begin(), held.end(), [&](const Invoice &invoice) { return invoice.createdAt < stored.createdAt; });
        if (place != held.end())
            list.insert(place - held.begin(), stored);
        else if (!more)
            list.append(stored);
    });
    Q_EMIT invoiceStored(stored);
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
