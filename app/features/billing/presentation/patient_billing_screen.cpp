#include "features/billing/presentation/patient_billing_screen.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/numbers.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/invoice_card.h"
#include "features/billing/presentation/invoice_detail_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

namespace {

const QString kLoadFailed = QStringLiteral("Unable to load this patient's billing right now.");

// Applies a change to `invoices`, telling whether it changed them: a `stored` invoice replaces the
// one of its id or, new, comes first; the invoice of `removedId` (when none is stored) goes.
bool applyChange(QList<Invoice> &invoices, const std::optional<Invoice> &stored, const QString &removedId)
{
    if (!stored)
        return invoices.removeIf([&](const Invoice &invoice) { return invoice.id == removedId; }) > 0;
    for (Invoice &invoice : invoices) {
        if (invoice.id == stored->id) {
            invoice = *stored;
            return true;
        }
    }
    invoices.prepend(*stored);
    return true;
}

} // namespace

// ---- SummaryStat ---------------------------------------------------------------------------------

SummaryStat::SummaryStat(const QString &label, double amount, std::optional<QColor> color, QWidget *parent)
    : QWidget(parent)
    , m_color(color.value_or(AppTheme::ink))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(makeLabel(label, AppTextStyles::caption().withSize(12), this));
    m_amount
        = makeLabel(formatAmount(amount), AppTextStyles::body().withSize(16).withWeight(600).withColor(m_color), this);
    layout->addWidget(m_amount);
}

QString SummaryStat::amountText() const
{
    return m_amount->text();
}

QColor SummaryStat::amountColor() const
{
    return m_color;
}

// ---- PatientBillingSummary ------------------------------------------------------------------------

PatientBillingSummary PatientBillingSummary::of(const QList<Invoice> &invoices, const QString &patientId)
{
    PatientBillingSummary summary;
    for (const Invoice &invoice : invoices) {
        if (invoice.patientId == patientId)
            summary.invoices.append(invoice);
    }
    std::stable_sort(summary.invoices.begin(), summary.invoices.end(),
        [](const Invoice &a, const Invoice &b) { return a.createdAt > b.createdAt; });
    for (const Invoice &invoice : summary.invoices) {
        summary.totalBilled += invoice.totalAmount();
        summary.totalPaid += invoice.paidAmount();
        summary.totalDue += invoice.dueAmount();
    }
    return summary;
}

// ---- PatientBillingScreen --------------------------------------------------------------------------

PatientBillingScreen::PatientBillingScreen(AppContainer &container, Patient patient, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_patient(std::move(patient))
{
    setObjectName(QStringLiteral("PatientBillingScreen"));
    setBackgroundFill(this, AppTheme::lightFill);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_appBar = new AppBar(QStringLiteral("Patient Billing"), this);
    root->addWidget(m_appBar);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    // The light grey-blue page, painted (a style sheet would win over a palette fill).
    auto *page = new RoundedBox(AppTheme::lightFill, QColor(), 0);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(24, 24, 24, 24);
    pageLayout->setSpacing(0);

    m_loading = new CenteredProgress(page);
    pageLayout->addWidget(m_loading);
    m_error = makeLabel(QString(), AppTextStyles::body().withColor(AppTheme::muted), page, true);
    m_error->setAlignment(Qt::AlignCenter);
    pageLayout->addWidget(m_error);

    // One column at most 640 wide, centred.
    m_column = new QWidget(page);
    m_column->setMaximumWidth(kMaxColumnWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *centred = new QHBoxLayout;
    centred->setContentsMargins(0, 0, 0, 0);
    centred->setSpacing(0);
    centred->addStretch(1);
    centred->addWidget(m_column, 1000);
    centred->addStretch(1);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *headerCard = new RoundedBox(AppTheme::white, AppTheme::border, 14, m_column);
    auto *headerLayout = new QVBoxLayout(headerCard);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    headerLayout->setSpacing(6);
    headerLayout->addWidget(makeLabel(m_patient.fullName, AppTextStyles::heading(), headerCard, true));
    m_headerLine = makeLabel(QString(), AppTextStyles::caption(), headerCard);
    headerLayout->addWidget(m_headerLine);
    m_statsHost = new QWidget(headerCard);
    auto *statsColumn = new QVBoxLayout(m_statsHost);
    statsColumn->setContentsMargins(0, 8, 0, 0);
    statsColumn->setSpacing(12);
    headerLayout->addWidget(m_statsHost);
    column->addWidget(headerCard);
    column->addSpacing(20);
    m_empty = new EmptyStatePanel(QStringLiteral("receipt_long_outlined"),
        QStringLiteral("No invoices yet for ") + m_patient.fullName,
        QStringLiteral("Billing is created automatically once this patient is saved with tests selected."), QString(),
        {}, m_column);
    column->addWidget(m_empty);
    m_cards = new InvoiceCardList(container, false, m_column);
    column->addWidget(m_cards);
    pageLayout->addLayout(centred);
    pageLayout->addStretch(1);
    scroll->setWidget(page);
    root->addWidget(scroll, 1);

    connect(m_cards, &InvoiceCardList::invoiceTapped, this, [this](const QString &invoiceId) {
        openTappedInvoice(m_container, this, *m_cards->cardsModel(), invoiceId);
    });

    m_controller = std::make_unique<FollowedState<BillingController>>(
        container, billingControllerProvider, this, [this] { listChanged(); });
    // Each controller followed (the first, one a change of session rebuilt) starts a read.
    m_controller->onEachValue([this](BillingController &controller) {
        m_listLoading = controller.state().isLoading();
        startRead();
        return QList<QMetaObject::Connection> {
            connect(&controller, &BillingController::invoiceStored, this,
                [this](const Invoice &stored) {
                    if (stored.patientId == m_patient.id)
                        take(Change {stored, QString()});
                }),
            connect(&controller, &BillingController::invoiceRemoved, this,
                [this](const QString &invoiceId) { take(Change {std::nullopt, invoiceId}); }),
        };
    });
    m_controller->follow();
}

QString PatientBillingScreen::headerLine() const
{
    return m_headerLine->text();
}

QList<SummaryStat *> PatientBillingScreen::stats() const
{
    return m_statsHost->findChildren<SummaryStat *>();
}

QString PatientBillingScreen::errorText() const
{
    return m_error->text();
}

void PatientBillingScreen::startRead()
{
    fireAndForget(readInvoices(), QStringLiteral("PatientBillingScreen: invoices"));
}

QCoro::Task<> PatientBillingScreen::readInvoices()
{
    QPointer<PatientBillingScreen> self(this);
    const quint64 generation = ++m_readGeneration;
    m_changesMeanwhile.clear();
    m_invoices = m_invoices.toLoading();
    refresh();
    std::optional<QList<Invoice>> invoices;
    std::exception_ptr failure;
    try {
        std::shared_ptr<GetInvoicesOfPatientUseCase> read;
        try {
            read = m_container.read(getInvoicesOfPatientUseCaseProvider);
        } catch (...) {
            // No store to read (no backend client, no owner): as the list says it.
            throw BillingFailure(billing_failure::kLoad);
        }
        QCoro::Task<QList<Invoice>> reading = (*read)(m_patient.displayId());
        invoices = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != self->m_readGeneration)
        co_return;
    if (failure) {
        self->m_invoices = self->m_invoices.toError(failure);
    } else {
        for (const Change &change : std::as_const(self->m_changesMeanwhile))
            applyChange(*invoices, change.stored, change.removedId);
        self->m_invoices = AsyncValue<QList<Invoice>>::data(std::move(*invoices));
    }
    self->m_changesMeanwhile.clear();
    self->refresh();
}

void PatientBillingScreen::listChanged()
{
    // A load of the list beginning (read afresh, "Try again") reads the patient's invoices again;
    // the changes made through the controller arrive as its signals.
    const bool loading = m_controller->value()->state().isLoading();
    const bool began = loading && !m_listLoading;
    m_listLoading = loading;
    if (began)
        startRead();
}

void PatientBillingScreen::take(const Change &change)
{
    if (m_invoices.isLoading())
        m_changesMeanwhile.append(change);
    // A failed read shows its failure whatever changes.
    if (!m_invoices.hasValue() || m_invoices.hasError())
        return;
    QList<Invoice> invoices = m_invoices.value();
    if (!applyChange(invoices, change.stored, change.removedId))
        return;
    const bool reading = m_invoices.isLoading();
    m_invoices = AsyncValue<QList<Invoice>>::data(std::move(invoices));
    if (reading)
        m_invoices = m_invoices.toLoading();
    refresh();
}

void PatientBillingScreen::refresh()
{
    const AsyncValue<QList<Invoice>> &state = m_invoices;
    const bool failed = state.hasError();
    const bool loaded = !failed && state.hasValue();
    m_loading->setVisible(!failed && !loaded);
    m_error->setVisible(failed);
    m_column->setVisible(loaded);
    if (failed) {
        m_error->setText(failureMessageOr<BillingFailure>(state.error(), kLoadFailed));
        m_content = Content::error;
        return;
    }
    if (!loaded) {
        m_content = Content::loading;
        return;
    }
    const PatientBillingSummary summary = PatientBillingSummary::of(state.value(), m_patient.id);
    const qsizetype count = summary.invoices.size();
    m_headerLine->setText(m_patient.displayId() + QStringLiteral(" \u00B7 ") + QString::number(count)
        + (count == 1 ? QStringLiteral(" invoice") : QStringLiteral(" invoices")) + QStringLiteral(" on file"));

    qDeleteAll(m_statsHost->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    m_statsHost->setVisible(count > 0);
    if (count > 0) {
        auto *statsColumn = static_cast<QVBoxLayout *>(m_statsHost->layout());
        statsColumn->addWidget(makeBorderDivider(m_statsHost));
        auto *stats = new QWidget(m_statsHost);
        auto *row = new QHBoxLayout(stats);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(new SummaryStat(QStringLiteral("Total Billed"), summary.totalBilled, std::nullopt, stats), 1);
        row->addWidget(
            new SummaryStat(QStringLiteral("Total Paid"), summary.totalPaid, AppTheme::successGreen, stats), 1);
        row->addWidget(new SummaryStat(QStringLiteral("Total Due"), summary.totalDue,
                           summary.totalDue > 0 ? AppTheme::dangerRed : AppTheme::successGreen, stats),
            1);
        statsColumn->addWidget(stats);
    }
    m_empty->setVisible(count == 0);
    m_cards->setVisible(count > 0);
    m_cards->setInvoices(summary.invoices);
    m_content = count > 0 ? Content::invoices : Content::empty;
}

void openPatientBilling(QWidget *context, AppContainer &container, const Patient &patient)
{
    if (Navigator *navigator = Navigator::of(context))
        navigator->push(new PatientBillingScreen(container, patient));
}

} // namespace quorvel
