#include "features/billing/presentation/invoice_search.h"

#include "core/async/shared_task.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/billing_screen.h"

#include <algorithm>

namespace quorvel {

namespace {

// Pages grow as a search reads on without finding much, so that a rare match deep in a big
// lab's list takes a few reads, not hundreds.
constexpr int kFirstPage = 200;
constexpr int kLargestPage = 3200;

} // namespace

InvoiceSearch::InvoiceSearch(AppContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(container)
{ }

bool InvoiceSearch::matches(const Invoice &invoice) const
{
    return !BillingScreen::applyFilters({invoice}, m_query, m_status).isEmpty();
}

void InvoiceSearch::set(AsyncValue<QList<Invoice>> state)
{
    m_state = std::move(state);
    Q_EMIT changed();
}

void InvoiceSearch::clear()
{
    ++m_search;
    m_active = false;
    m_reading = false;
    m_next.reset();
    m_readDownTo.reset();
    set(AsyncValue<QList<Invoice>>::loading());
}

void InvoiceSearch::start(const QString &query, std::optional<InvoiceStatus> status)
{
    const quint64 search = ++m_search;
    m_query = query;
    m_status = status;
    m_active = true;
    m_next.reset();
    m_readDownTo.reset();
    std::shared_ptr<GetInvoicePageUseCase> useCase;
    try {
        useCase = m_container.read(getInvoicePageUseCaseProvider);
    } catch (...) {
        m_reading = false;
        set(m_state.toError(std::make_exception_ptr(BillingFailure(billing_failure::kLoad))));
        return;
    }
    m_reading = true;
    set(m_state.toLoading());
    fireAndForget(readRound(QPointer<InvoiceSearch>(this), std::move(useCase), std::nullopt, search),
        QStringLiteral("InvoiceSearch.start"));
}

void InvoiceSearch::loadMore()
{
    if (!m_active || m_reading || !m_next || m_state.isLoading() || m_state.hasError())
        return;
    std::shared_ptr<GetInvoicePageUseCase> useCase;
    try {
        useCase = m_container.read(getInvoicePageUseCaseProvider);
    } catch (...) {
        return;
    }
    m_reading = true;
    fireAndForget(readRound(QPointer<InvoiceSearch>(this), std::move(useCase), m_next, m_search),
        QStringLiteral("InvoiceSearch.loadMore"));
}

QCoro::Task<> InvoiceSearch::readRound(QPointer<InvoiceSearch> self, std::shared_ptr<GetInvoicePageUseCase> useCase,
    std::optional<InvoicePageCursor> after, quint64 search)
{
    QList<Invoice> found;
    std::optional<QDateTime> readDownTo;
    std::exception_ptr failure;
    int size = kFirstPage;
    try {
        do {
            QCoro::Task<InvoicePage> reading = (*useCase)(after, size);
            InvoicePage page = co_await std::move(reading);
            if (!self || self->m_search != search)
                co_return;
            if (!page.invoices.isEmpty())
                readDownTo = page.invoices.last().createdAt;
            for (Invoice &invoice : page.invoices) {
                if (self->matches(invoice))
                    found.append(std::move(invoice));
            }
            after = page.next;
            size = std::min(size * 2, kLargestPage);
        } while (after && found.size() < kMatchesPerRound);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_search != search)
        co_return;
    self->m_reading = false;
    if (failure) {
        // A round that follows others keeps what they found; the first says the search failed.
        if (self->m_state.isLoading())
            self->set(self->m_state.toError(failure));
        else
            self->set(AsyncValue<QList<Invoice>>::error(failure));
        co_return;
    }
    const bool first = self->m_state.isLoading();
    QList<Invoice> list = first ? QList<Invoice>() : self->m_state.value();
    // A change made meanwhile may have placed one of these already.
    for (Invoice &invoice : found) {
        if (std::none_of(list.cbegin(), list.cend(), [&](const Invoice &held) { return held.id == invoice.id; }))
            list.append(std::move(invoice));
    }
    self->m_next = after;
    self->m_readDownTo = after ? readDownTo : std::nullopt;
    self->set(AsyncValue<QList<Invoice>>::data(std::move(list)));
}

bool InvoiceSearch::heldForChange()
{
    if (!m_active)
        return false;
    // A first round on its way may or may not have read the change: it reads again.
    if (m_state.isLoading() || !m_state.hasValue()) {
        start(m_query, m_status);
        return false;
    }
    return true;
}

void InvoiceSearch::takeStored(const Invoice &stored)
{
    if (!heldForChange())
        return;
    QList<Invoice> list = m_state.value();
    const auto held
        = std::find_if(list.begin(), list.end(), [&](const Invoice &invoice) { return invoice.id == stored.id; });
    if (held != list.end()) {
        if (matches(stored))
            *held = stored;
        else
            list.erase(held);
    } else if (matches(stored) && (!m_readDownTo || stored.createdAt >= *m_readDownTo)) {
        // Within what the search has read: placed by the list's order (a later round finds the rest).
        const auto place = std::find_if(
            list.begin(), list.end(), [&](const Invoice &invoice) { return invoice.createdAt < stored.createdAt; });
        list.insert(place, stored);
    } else {
        return;
    }
    set(AsyncValue<QList<Invoice>>::data(std::move(list)));
}

void InvoiceSearch::takeRemoved(const QString &invoiceId)
{
    if (!heldForChange())
        return;
    QList<Invoice> list = m_state.value();
    if (list.removeIf([&](const Invoice &invoice) { return invoice.id == invoiceId; }) == 0)
        return;
    set(AsyncValue<QList<Invoice>>::data(std::move(list)));
}

} // namespace quorvel
