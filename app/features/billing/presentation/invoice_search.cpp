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
    const InvoiceQuery asked(searchNeedle(query), status);
    PagedSearch::start([asked](const Invoice &invoice) { return asked.matches(invoice); },
        [&container, asked]() -> Reader {
            return searchReaderOf<BillingFailure>(
                container, searchInvoicePageUseCaseProvider, billing_failure::kLoad, asked);
        });
}

} // namespace quorvel
