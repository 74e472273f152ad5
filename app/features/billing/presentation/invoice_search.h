#pragma once

#include "core/di/app_container.h"
#include "core/di/paged_search.h"
#include "features/billing/domain/invoice.h"

#include <optional>

namespace quorvel {

// The invoices of the lab's list that the Billing filters let through (the rules of
// BillingScreen::applyFilters): the search text picked by the database a page at a time, the
// status checked here.
class InvoiceSearch : public PagedSearch<Invoice>
{
public:
    explicit InvoiceSearch(AppContainer &container, QObject *parent = nullptr);

    void start(const QString &query, std::optional<InvoiceStatus> status);

private:
    AppContainer &m_container;
};

} // namespace quorvel
