#include "features/billing/presentation/invoice_search.h"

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
        [query, status](const Invoice &invoice) { return !BillingScreen::applyFilters({invoice}, query, status).isEmpty(); },
        [&container]() -> Reader {
            std::shared_ptr<GetInvoicePageUseCase> useCase;
            try {
                useCase = container.read(getInvoicePageUseCaseProvider);
            } catch (...) {
                throw BillingFailure(billing_failure::kLoad);
            }
            return [useCase](std::optional<KeyCursor> after, int limit) { return (*useCase)(std::move(after), limit); };
        });
}

} // namespace quorvel
