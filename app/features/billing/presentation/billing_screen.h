#pragma once

#include "core/di/app_container.h"
#include "core/di/followed_state.h"
#include "core/widgets/list_states.h"
#include "features/billing/domain/invoice.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

namespace quorvel {

class BillingController;
class DropdownBox;
class InvoiceCardList;
class InvoiceSearch;
class LabPageHeader;
class ListPage;
class SearchField;

// The search field and the status list of the billing section, wrapping onto two lines when the
// section is too narrow for both.
class BillingFilterBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSearchWidth = 280;
    static constexpr int kStatusWidth = 170;

    explicit BillingFilterBar(QWidget *parent = nullptr);

    SearchField *searchField() const { return m_search; }
    DropdownBox *statusBox() const { return m_status; }
    std::optional<InvoiceStatus> status() const;
    // Chooses an entry of the status list (none: "All statuses").
    void setStatus(std::optional<InvoiceStatus> status);

Q_SIGNALS:
    void queryChanged(const QString &query);
    void statusChanged();

private:
    SearchField *m_search;
    DropdownBox *m_status;
};

// The dashboard's billing section: every invoice of the lab as a card under a search and a
// status filter; a tap on a card opens its detail. The list is the billing controller's, read a
// page at a time as it is scrolled; a search reads the lab's list for its matches after a short
// pause in typing (what shows is narrowed at once meanwhile). The filters start afresh with each
// visit.
class BillingScreen : public QWidget
{
    Q_OBJECT
public:
    using Content = ListStates::State;

    explicit BillingScreen(AppContainer &container, QWidget *parent = nullptr);

    // The invoices whose patient name, patient id, invoice id or a test name contains the
    // trimmed, lower-cased query, and whose status is the chosen one, in the list's order.
    static QList<Invoice> applyFilters(
        const QList<Invoice> &invoices, const QString &query, std::optional<InvoiceStatus> status);
    bool hasActiveFilters() const;
    // The pause after the last change of the filters before the search reads the list.
    static constexpr int kSearchPauseMs = 250;
    InvoiceSearch *search() const { return m_search; }

    Content content() const { return m_states->state(); }
    LabPageHeader *header() const { return m_header; }
    BillingFilterBar *filterBar() const { return m_filterBar; }
    InvoiceCardList *cardList() const { return m_cards; }
    // The panel of the state that shows, or null in another state.
    ErrorState *errorState() const { return m_states->panelAs<ErrorState>(); }
    EmptyStatePanel *emptyState() const { return m_states->panelAs<EmptyStatePanel>(); }
    NoResultsPanel *noResults() const { return m_states->panelAs<NoResultsPanel>(); }
    ListPage *page() const { return m_page; }

private:
    void listChanged();
    void searchChanged();
    void filtersChanged();
    void refresh();
    void nearEnd();

    AppContainer &m_container;
    std::unique_ptr<FollowedState<BillingController>> m_controller;
    // The controller whose changes the search hears.
    BillingController *m_heard = nullptr;
    QList<QMetaObject::Connection> m_heardChanges;
    InvoiceSearch *m_search;
    QTimer *m_searchPause;

    ListPage *m_page;
    LabPageHeader *m_header;
    BillingFilterBar *m_filterBar;
    QWidget *m_filterGap;
    InvoiceCardList *m_cards;
    QWidget *m_contentHost;
    ListStates *m_states;
};

} // namespace quorvel
