#include "features/billing/presentation/invoice_search.h"

#include "core/di/page_reader.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/billing_screen.h"

namespace quorvel {

InvoiceSearch::InvoiceSearch(AppContainer &container, QObject *parent)
    : PagedSearch([](const Invoice &a, const Invoice &b) { return a.createdAt > b.createdAt; }, parent)
    , m_container(container)
{ }

void InvoiceSearch::start(const QString &query, std::optional<InvoiceStatus> status)
{
    AppContainer &container = m_container;
    PagedSearch::start(
        [query, status](
            const Invoice &invoice) { return !BillingScreen::applyFilters({invoice}, query, status).isEmpty(); },
        [&container]() -> Reader {
            return pageReaderOf<BillingFailure>(container, getInvoicePageUseCaseProvider, billing_failure::kLoad);
        });
}

} // namespace quorvel
