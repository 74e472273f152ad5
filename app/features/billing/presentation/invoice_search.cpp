#include "features/billing/presentation/invoice_search.h"

#include "core/di/page_reader.h"
#include "core/utils/search_text.h"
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
    const QString needle = searchNeedle(query);
    PagedSearch::start(
        [query, status](
            const Invoice &invoice) { return !BillingScreen::applyFilters({invoice}, query, status).isEmpty(); },
        [&container, needle]() -> Reader {
            // The text is the database's to search; a status alone is looked for in the list's pages.
            if (needle.isEmpty())
                return pageReaderOf<BillingFailure>(container, getInvoicePageUseCaseProvider, billing_failure::kLoad);
            return searchReaderOf<BillingFailure>(
                container, searchInvoicePageUseCaseProvider, billing_failure::kLoad, needle);
        });
}

} // namespace quorvel
