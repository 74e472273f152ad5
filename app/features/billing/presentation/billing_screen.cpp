#include "features/billing/presentation/billing_screen.h"

#include "core/async/shared_task.h"
#include "core/utils/search_text.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_page.h"
#include "core/widgets/list_states.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/search_field.h"
#include "core/widgets/wrap_layout.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/invoice_card.h"
#include "features/billing/presentation/invoice_detail_dialog.h"
#include "features/billing/presentation/invoice_search.h"

#include <QLayout>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kLoadFailed = QStringLiteral("Unable to load invoices right now.");

struct StatusEntry
{
    const char *label;
    std::optional<InvoiceStatus> status;
};

const StatusEntry kStatusEntries[] = {
    {"All statuses", std::nullopt},
    {"Unpaid", InvoiceStatus::unpaid},
    {"Partially Paid", InvoiceStatus::partiallyPaid},
    {"Paid", InvoiceStatus::paid},
};

} // namespace

// ---- BillingFilterBar ----------------------------------------------------------------------------

BillingFilterBar::BillingFilterBar(QWidget *parent)
    : QWidget(parent)
    , m_search(new SearchField(QStringLiteral("Search patient name, patient ID, or test"), this))
    , m_status(new DropdownBox(this))
{
    auto *wrap = new WrapLayout(12, 12, this);
    m_status->setObjectName(QStringLiteral("statusFilter"));
    m_status->setPrefixIcon(QStringLiteral("filter_list_rounded"));
    for (int i = 0; i < int(std::size(kStatusEntries)); ++i)
        m_status->addItem(QString::fromUtf8(kStatusEntries[i].label), i);
    // Never so narrow that the hint or a choice is cut.
    m_search->setFixedWidth(kSearchWidth);
    m_status->setFixedWidth(kStatusWidth);
    wrap->addWidget(m_search);
    wrap->addWidget(m_status);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(m_search, &SearchField::queryChanged, this, &BillingFilterBar::queryChanged);
    connect(m_status, &QComboBox::currentIndexChanged, this, &BillingFilterBar::statusChanged);
}

std::optional<InvoiceStatus> BillingFilterBar::status() const
{
    const int index = m_status->currentIndex();
    return index >= 0 && index < int(std::size(kStatusEntries)) ? kStatusEntries[index].status : std::nullopt;
}

void BillingFilterBar::setStatus(std::optional<InvoiceStatus> status)
{
    for (int i = 0; i < int(std::size(kStatusEntries)); ++i) {
        if (kStatusEntries[i].status == status)
            m_status->setCurrentIndex(i);
    }
}

// ---- BillingScreen -------------------------------------------------------------------------------

QList<Invoice> BillingScreen::applyFilters(
    const QList<Invoice> &invoices, const QString &query, std::optional<InvoiceStatus> status)
{
    const QString needle = searchNeedle(query);
    QList<Invoice> result;
    for (const Invoice &invoice : invoices) {
        const bool found = needle.isEmpty() || invoiceMatchesSearch(invoice, needle);
        if (found && (!status || invoice.status() == *status))
            result.append(invoice);
    }
    return result;
}

bool BillingScreen::hasActiveFilters() const
{
    return !m_filterBar->searchField()->query().trimmed().isEmpty() || m_filterBar->status().has_value();
}

BillingScreen::BillingScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("BillingScreen"));
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new LabPageHeader(QStringLiteral("Billing"),
        QStringLiteral("Patient invoices, payment history, and dues \u2014 automatically kept in sync with Patients."),
        nullptr, container.read(labNameSourceProvider), page);
    column->addWidget(m_header);
    column->addSpacing(18);

    m_contentHost = new QWidget(page);
    auto *content = new QVBoxLayout(m_contentHost);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    m_filterBar = new BillingFilterBar(m_contentHost);
    m_filterGap = new QWidget(m_contentHost);
    m_filterGap->setFixedHeight(20);
    for (QWidget *w : {static_cast<QWidget *>(m_filterBar), m_filterGap}) {
        w->hide();
        content->addWidget(w);
    }
    column->addWidget(m_contentHost);

    // The cards stand under the filters on a page that builds only the cards in view.
    m_cards = new InvoiceCardList(container, true);
    m_cards->setGap(10);
    m_cards->hide();
    m_page = setSectionListPage(this, page, m_cards);
    // The panels of the list's states stand under the filters, which show over the cards and
    // over "no results".
    m_states = new ListStates(content, 2, this);
    m_states->setFilterWidgets({m_filterBar, m_filterGap});
    m_states->setListWidgets({m_cards});
    m_states->setLoadingPanel([] { return new CenteredProgress(nullptr, 60); });

    m_search = new InvoiceSearch(container, this);
    connect(m_search, &InvoiceSearch::changed, this, &BillingScreen::searchChanged);
    m_searchPause = new QTimer(this);
    m_searchPause->setSingleShot(true);
    m_searchPause->setInterval(kSearchPauseMs);
    connect(m_searchPause, &QTimer::timeout, this,
        [this] { m_search->start(m_filterBar->searchField()->query(), m_filterBar->status()); });
    connect(m_page, &ListPage::nearEnd, this, &BillingScreen::nearEnd);

    connect(m_filterBar, &BillingFilterBar::queryChanged, this, &BillingScreen::filtersChanged);
    connect(m_filterBar, &BillingFilterBar::statusChanged, this, &BillingScreen::filtersChanged);
    connect(m_cards, &InvoiceCardList::invoiceTapped, this, [this](const QString &invoiceId) {
        openTappedInvoice(m_container, this, *m_cards->cardsModel(), invoiceId);
    });

    // Each visit reads the list afresh (another PC's work), what is held on show meanwhile; a list
    // built now is being read for this visit already.
    const bool held = container.isBuilt(billingControllerProvider);
    m_controller = std::make_unique<FollowedState<BillingController>>(
        container, billingControllerProvider, this, [this] { listChanged(); });
    m_controller->follow();
    if (held)
        m_controller->value()->visit();
}

void BillingScreen::listChanged()
{
    BillingController *controller = m_controller->value().get();
    if (controller != m_heard) {
        // A new session's controller (or one rebuilt after a failure): the search hears its changes.
        for (const QMetaObject::Connection &connection : std::as_const(m_heardChanges))
            disconnect(connection);
        m_heard = controller;
        m_heardChanges = {
            connect(controller, &BillingController::invoiceStored, m_search, &InvoiceSearch::takeStored),
            connect(controller, &BillingController::invoiceRemoved, m_search, &InvoiceSearch::takeRemoved),
            connect(controller, &BillingController::patientInvoicesRemoved, m_search,
                [this](const QString &patientId) {
                    m_search->dropWhere([&](const Invoice &invoice) { return invoice.patientId == patientId; });
                }),
            connect(controller, &BillingController::morePagesFailed, this,
                [this](const QString &message) { showFailureMessage(this, message); }),
        };
    }
    const AsyncValue<QList<Invoice>> &state = controller->state();
    if (!m_search->isActive() && state.hasValue() && !state.hasError())
        m_cards->setInvoices(state.value());
    refresh();
}

void BillingScreen::searchChanged()
{
    const AsyncValue<QList<Invoice>> &state = m_search->state();
    if (m_search->isActive() && state.hasValue() && !state.isLoading() && !state.hasError())
        m_cards->setInvoices(state.value());
    refresh();
}

void BillingScreen::filtersChanged()
{
    // What shows is narrowed at once; the lab's list is searched after the pause.
    m_cards->setFilters(m_filterBar->searchField()->query(), m_filterBar->status());
    if (hasActiveFilters()) {
        m_searchPause->start();
    } else {
        m_searchPause->stop();
        m_search->clear();
        listChanged();
        return;
    }
    refresh();
}

void BillingScreen::nearEnd()
{
    if (m_search->isActive())
        m_search->loadMore();
    else if (!hasActiveFilters())
        m_controller->value()->loadMore();
}

void BillingScreen::refresh()
{
    const AsyncValue<QList<Invoice>> &state = m_controller->value()->state();
    if (state.hasError()) {
        m_states->showError(failureMessageOr<BillingFailure>(state.error(), kLoadFailed),
            [this] { m_container.invalidate(billingControllerProvider); });
        return;
    }
    if (!state.hasValue()) {
        m_states->showLoading();
        return;
    }
    const QList<Invoice> &invoices = state.value();
    if (invoices.isEmpty()) {
        m_states->showEmpty([] {
            return new EmptyStatePanel(QStringLiteral("receipt_long_outlined"), QStringLiteral("No invoices yet"),
                QStringLiteral("Billing is created automatically when you add a patient with tests selected."));
        });
        return;
    }
    if (hasActiveFilters()) {
        const AsyncValue<QList<Invoice>> &search = m_search->state();
        if (m_search->isActive() && search.hasError() && !search.isLoading()) {
            m_states->showError(failureMessageOr<BillingFailure>(search.error(), kLoadFailed), [this] {
                m_search->start(m_filterBar->searchField()->query(), m_filterBar->status());
            });
            return;
        }
        // The filters also run through the cards' model: nothing is copied or laid out per invoice.
        if (m_cards->cardsModel()->rowCount() == 0) {
            const bool searching = m_searchPause->isActive() || !m_search->isActive() || search.isLoading();
            if (searching)
                m_states->showSearching();
            else
                m_states->showNoResults(QStringLiteral("No invoices match these filters"));
            return;
        }
    }
    m_states->showList();
}

} // namespace quorvel
