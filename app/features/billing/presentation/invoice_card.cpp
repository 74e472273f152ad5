#include "features/billing/presentation/invoice_card.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/date_time.h"
#include "core/utils/numbers.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/painting.h"
#include "core/widgets/text_label.h"
#include "features/billing/presentation/billing_providers.h"

#include <QPainter>
#include <QPointer>
#include <QtMath>

#include <algorithm>

namespace quorvel {

namespace {

constexpr int kSwitchWidth = 52;
constexpr int kSwitchHeight = 32;
constexpr int kChevron = 20;
constexpr int kColumnGap = 16;
constexpr int kLineGap = 4;
const QString kToggleFailed = QStringLiteral("Unable to update this invoice's payment status right now.");
const QString kSeparator = QStringLiteral(" \u00B7 ");

TextStyle idStyle()
{
    return AppTextStyles::body().withSize(15).withWeight(600);
}

TextStyle totalStyle()
{
    return AppTextStyles::body().withSize(16).withWeight(700);
}

TextStyle dueStyle(const Invoice &invoice)
{
    return AppTextStyles::caption().withWeight(600).withColor(
        invoice.dueAmount() > 0 ? AppTheme::dangerRed : AppTheme::successGreen);
}

TextStyle paidLabelStyle()
{
    return AppTextStyles::caption().withSize(12);
}

int lineHeight(const TextStyle &style)
{
    return qCeil(styledLineHeight(style));
}

int firstLineHeight()
{
    return qMax(lineHeight(idStyle()), StatusPillLook::sizeFor(QStringLiteral("Paid")).height());
}

int rightColumnHeight()
{
    return lineHeight(totalStyle()) + kLineGap + lineHeight(AppTextStyles::caption()) + kLineGap + kSwitchHeight;
}

int leftColumnHeight(bool showPatient)
{
    const int caption = lineHeight(AppTextStyles::caption());
    return firstLineHeight() + (showPatient ? kLineGap + caption : 0) + kLineGap + caption;
}

int rightColumnWidth(const Invoice &invoice)
{
    const qreal paidRow = styledTextWidth(QStringLiteral("Paid"), paidLabelStyle()) + 8 + kSwitchWidth;
    return qCeil(std::max({styledTextWidth(formatAmount(invoice.totalAmount()), totalStyle()),
        styledTextWidth(invoiceDueText(invoice), dueStyle(invoice)), paidRow}));
}

const Invoice &invoiceOf(const QModelIndex &index)
{
    return static_cast<const InvoiceCardsModel *>(index.model())->invoice(index.row());
}

} // namespace

StatusPillLook invoiceStatusLook(InvoiceStatus status)
{
    switch (status) {
    case InvoiceStatus::unpaid:
        return {QStringLiteral("Unpaid"), AppTheme::dangerRed};
    case InvoiceStatus::partiallyPaid:
        return {QStringLiteral("Partially Paid"), AppTheme::warningAmber};
    case InvoiceStatus::paid:
        return {QStringLiteral("Paid"), AppTheme::successGreen};
    }
    return {};
}

InvoiceStatusBadge::InvoiceStatusBadge(InvoiceStatus status, QWidget *parent)
    : StatusPill(invoiceStatusLook(status), parent)
{ }

QString invoiceDueText(const Invoice &invoice)
{
    const double due = invoice.dueAmount();
    return due > 0 ? QStringLiteral("Due ") + formatAmount(due) : QStringLiteral("Fully paid");
}

QString invoiceDateLine(const Invoice &invoice)
{
    const qsizetype count = invoice.invoiceItems.size();
    return formatDisplayDate(invoice.createdAt) + kSeparator + QString::number(count)
        + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

// ---- InvoiceCardsModel ---------------------------------------------------------------------------

void InvoiceCardsModel::setInvoices(QList<Invoice> invoices)
{
    beginResetModel();
    m_invoices = std::move(invoices);
    m_searchTexts.clear();
    applyFilters();
    endResetModel();
}

void InvoiceCardsModel::setFilters(const QString &query, std::optional<InvoiceStatus> status)
{
    beginResetModel();
    m_query = query;
    m_status = status;
    applyFilters();
    endResetModel();
}

void InvoiceCardsModel::applyFilters()
{
    const QString needle = m_query.trimmed().toLower();
    m_filtered = !needle.isEmpty() || m_status.has_value();
    m_rows.clear();
    if (!m_filtered)
        return;
    if (!needle.isEmpty() && m_searchTexts.size() != m_invoices.size()) {
        m_searchTexts.clear();
        m_searchTexts.reserve(m_invoices.size());
        for (const Invoice &invoice : m_invoices) {
            QStringList texts {
                invoice.patientName.toLower(), invoice.patientDisplayId.toLower(), invoice.displayId().toLower()};
            for (const InvoiceItem &item : invoice.invoiceItems)
                texts.append(item.testName.toLower());
            m_searchTexts.append(texts);
        }
    }
    for (int row = 0; row < int(m_invoices.size()); ++row) {
        if (!needle.isEmpty()) {
            const QStringList &texts = m_searchTexts.at(row);
            if (std::none_of(texts.begin(), texts.end(), [&](const QString &text) { return text.contains(needle); }))
                continue;
        }
        if (m_status && m_invoices.at(row).status() != *m_status)
            continue;
        m_rows.append(row);
    }
}

QList<Invoice> InvoiceCardsModel::invoices() const
{
    if (!m_filtered)
        return m_invoices;
    QList<Invoice> shown;
    shown.reserve(m_rows.size());
    for (int row : m_rows)
        shown.append(m_invoices.at(row));
    return shown;
}

QVariant InvoiceCardsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return invoice(index.row()).displayId();
}

// ---- InvoiceCard -------------------------------------------------------------------------------

InvoiceCard::InvoiceCard(bool showPatient, QObject *parent)
    : CardDelegate(parent)
    , m_showPatient(showPatient)
{ }

int InvoiceCard::cardHeight(const QModelIndex &, int) const
{
    return kPadding + qMax(leftColumnHeight(m_showPatient), rightColumnHeight()) + kPadding;
}

QRect InvoiceCard::switchRect(const QRect &card, const QModelIndex &) const
{
    const QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const int right = inner.right() - kChevron - 8;
    const int top = inner.top() + (inner.height() - rightColumnHeight()) / 2 + rightColumnHeight() - kSwitchHeight;
    return QRect(right - kSwitchWidth + 1, top, kSwitchWidth, kSwitchHeight);
}

QRect InvoiceCard::actionsArea(const QRect &card, const QModelIndex &index) const
{
    // One round hit area centred on the switch.
    const QRect track = switchRect(card, index);
    return QRect(
        track.center().x() - RowActions::kButtonSize / 2 + 1, track.top(), RowActions::kButtonSize, track.height());
}

void InvoiceCard::paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const
{
    const Invoice &invoice = invoiceOf(index);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, card, kRadius, hovered ? AppTheme::lightFill : AppTheme::white, AppTheme::border);
    const QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);

    // The chevron at the end, centred across.
    MaterialIcons::paint(painter,
        QRectF(inner.right() + 1 - kChevron, inner.center().y() - kChevron / 2.0, kChevron, kChevron),
        QStringLiteral("chevron_right_rounded"), AppTheme::faint);

    // The right column: total, due, and the "Paid" switch.
    const int columnWidth = rightColumnWidth(invoice);
    const int columnRight = inner.right() - kChevron - 8;
    const QRect column(columnRight - columnWidth + 1, inner.top() + (inner.height() - rightColumnHeight()) / 2,
        columnWidth, rightColumnHeight());
    const int totalHeight = lineHeight(totalStyle());
    const int captionHeight = lineHeight(AppTextStyles::caption());
    drawStyledText(painter, QRect(column.left(), column.top(), column.width(), totalHeight),
        Qt::AlignRight | Qt::AlignVCenter, formatAmount(invoice.totalAmount()), totalStyle());
    drawStyledText(painter, QRect(column.left(), column.top() + totalHeight + kLineGap, column.width(), captionHeight),
        Qt::AlignRight | Qt::AlignVCenter, invoiceDueText(invoice), dueStyle(invoice));
    const QRect track = switchRect(card, index);
    AppSwitch::paintTrack(painter, track, invoice.status() == InvoiceStatus::paid ? 1.0 : 0.0);
    const int labelWidth = qCeil(styledTextWidth(QStringLiteral("Paid"), paidLabelStyle()));
    drawStyledText(painter, QRect(track.left() - 8 - labelWidth, track.top(), labelWidth, track.height()),
        Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Paid"), paidLabelStyle());

    // The left column takes what is left.
    const int leftWidth = qMax(0, column.left() - kColumnGap - inner.left());
    int y = inner.top() + (inner.height() - leftColumnHeight(m_showPatient)) / 2;
    const int first = firstLineHeight();
    const StatusPillLook badge = invoiceStatusLook(invoice.status());
    const QSize badgeSize = StatusPillLook::sizeFor(badge.text);
    const QString id = elideStyledText(invoice.displayId(), idStyle(), qMax(0, leftWidth - badgeSize.width() - 8));
    const int idWidth = qCeil(styledTextWidth(id, idStyle()));
    drawStyledText(
        painter, QRect(inner.left(), y, idWidth + 1, first), Qt::AlignLeft | Qt::AlignVCenter, id, idStyle());
    badge.paint(painter, QPointF(inner.left() + idWidth + 8, y + (first - badgeSize.height()) / 2.0));
    y += first + kLineGap;
    const TextStyle caption = AppTextStyles::caption();
    if (m_showPatient) {
        const QString patient = invoice.patientName + kSeparator + invoice.patientDisplayId;
        drawStyledText(painter, QRect(inner.left(), y, leftWidth, captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
            elideStyledText(patient, AppTextStyles::body().withSize(13).withWeight(500), leftWidth),
            AppTextStyles::body().withSize(13).withWeight(500));
        y += captionHeight + kLineGap;
    }
    drawStyledText(painter, QRect(inner.left(), y, leftWidth, captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
        elideStyledText(invoiceDateLine(invoice), caption, leftWidth), caption);
}

// ---- InvoiceCardList -----------------------------------------------------------------------------

InvoiceCardList::InvoiceCardList(AppContainer &container, bool showPatient, QWidget *parent)
    : RegistryCardList({RowAction {QStringLiteral("toggle_on"), AppTheme::brandBlue, QString()}}, parent)
    , m_container(container)
    , m_model(new InvoiceCardsModel(this))
    , m_card(new InvoiceCard(showPatient, this))
{
    setCardDelegate(m_card);
    setModel(m_model);
    connect(this, &RegistryCardList::rowActivated, this, [this](int row) {
        if (row >= 0 && row < m_model->rowCount())
            Q_EMIT invoiceTapped(m_model->invoice(row).id);
    });
    connect(this, &RegistryCardList::actionTriggered, this, [this](int row, int) {
        if (row < 0 || row >= m_model->rowCount())
            return;
        const Invoice invoice = m_model->invoice(row);
        fireAndForget(handleTogglePaid(invoice, invoice.status() != InvoiceStatus::paid),
            QStringLiteral("InvoiceCard: paid switch"));
    });
}

void InvoiceCardList::setInvoices(QList<Invoice> invoices)
{
    m_model->setInvoices(std::move(invoices));
    updateGeometry();
}

void InvoiceCardList::setFilters(const QString &query, std::optional<InvoiceStatus> status)
{
    m_model->setFilters(query, status);
    updateGeometry();
}

QCoro::Task<> InvoiceCardList::handleTogglePaid(Invoice invoice, bool newValue)
{
    if (m_toggling.contains(invoice.id))
        co_return;
    QPointer<InvoiceCardList> self(this);
    m_toggling.insert(invoice.id);
    std::exception_ptr failure;
    try {
        std::shared_ptr<BillingController> controller = m_container.read(billingControllerProvider);
        QCoro::Task<> marking = controller->setPaymentStatus(invoice.id, newValue);
        co_await std::move(marking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->m_toggling.remove(invoice.id);
    if (failure)
        showFailureMessage(self, failureMessageOr<BillingFailure>(failure, kToggleFailed));
}

} // namespace quorvel
