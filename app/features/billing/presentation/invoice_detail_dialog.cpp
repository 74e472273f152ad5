#include "features/billing/presentation/invoice_detail_dialog.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/date_time.h"
#include "core/utils/numbers.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/invoice_card.h"
#include "features/billing/presentation/receipt_output.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

const QString kDeleteFailed = QStringLiteral("Unable to delete this invoice.");
const QString kReceiptFailed = QStringLiteral("Unable to generate the receipt right now.");
const QString kReceiptLabUnavailable
    = QStringLiteral("The lab's profile could not be loaded, so the receipt was not made. Please try again.");
const QString kPaymentFailed = QStringLiteral("Unable to record this payment. Please try again.");
const QString kSeparator = QStringLiteral(" \u00B7 ");

TextStyle sectionHeadingStyle()
{
    return AppTextStyles::caption().withSize(12).withWeight(700).withLetterSpacing(0.6);
}

QWidget *row(QWidget *parent, QWidget *left, QWidget *right)
{
    auto *host = new QWidget(parent);
    auto *layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(left, 1);
    if (right)
        layout->addWidget(right, 0, Qt::AlignRight | Qt::AlignVCenter);
    return host;
}

} // namespace

// ---- PaymentRow ----------------------------------------------------------------------------------

PaymentRow::PaymentRow(const Payment &payment, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);
    auto *tile = new RoundedBox(AppTheme::withOpacity(AppTheme::successGreen, 0.12), QColor(), 9, this);
    tile->setFixedSize(32, 32);
    auto *tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(
        new IconView(QStringLiteral("payments_outlined"), 18, AppTheme::successGreen, tile), 0, Qt::AlignCenter);
    layout->addWidget(tile, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    texts->addWidget(makeLabel(payment.paymentMethod + kSeparator + formatDisplayDate(payment.paidAt),
        AppTextStyles::body().withSize(13).withWeight(600), this));
    if (payment.note && !payment.note->isEmpty())
        texts->addWidget(makeLabel(*payment.note, AppTextStyles::caption(), this, true));
    layout->addLayout(texts, 1);
    layout->addWidget(makeLabel(formatAmount(payment.amount), AppTextStyles::body().withWeight(600), this), 0,
        Qt::AlignTop | Qt::AlignRight);
}

// ---- InvoiceDetailDialog -------------------------------------------------------------------------

InvoiceDetailDialog::InvoiceDetailDialog(AppContainer &container, Invoice invoice, QWidget *parent)
    : DialogCard(kMaxWidth, parent)
    , m_container(container)
    , m_invoice(std::move(invoice))
    , m_controller(container, billingControllerProvider, this, [this] { listChanged(); })
{
    setObjectName(QStringLiteral("Invoice Detail"));
    setMaximumWidth(kMaxWidth);

    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *idRow = new QHBoxLayout;
    idRow->setSpacing(10);
    m_title = makeLabel(QString(), AppTextStyles::heading(), this);
    m_badgeHost = new QWidget(this);
    auto *badgeLayout = new QHBoxLayout(m_badgeHost);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    idRow->addWidget(m_title);
    idRow->addWidget(m_badgeHost, 0, Qt::AlignVCenter);
    idRow->addStretch(1);
    titles->addLayout(idRow);
    m_patient = makeLabel(QString(), AppTextStyles::caption(), this);
    titles->addWidget(m_patient);
    titleRow->addLayout(titles, 1);
    m_close = new AppIconButton(QStringLiteral("close_rounded"), AppTheme::muted, QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("close"));
    titleRow->addWidget(m_close, 0, Qt::AlignTop);
    header()->addLayout(titleRow);
    header()->addSpacing(12);
    header()->addWidget(makeBorderDivider(this));

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    m_delete
        = new AppButton(QStringLiteral("Delete"), AppButton::Variant::Outlined, QStringLiteral("delete_outline"), this);
    m_delete->setAccent(AppTheme::dangerRed);
    m_delete->setBorderColor(AppTheme::withOpacity(AppTheme::dangerRed, 0.5));
    m_delete->setObjectName(QStringLiteral("delete"));
    m_delete->setMinimumHeight(50);
    auto *spinner = new ProgressSpinner(16, 2, AppTheme::dangerRed, m_delete);
    spinner->setObjectName(QStringLiteral("deleteSpinner"));
    spinner->hide();
    m_receipt = new PrimaryButton(QStringLiteral("Generate Receipt"), {}, this);
    m_receipt->setObjectName(QStringLiteral("receipt"));
    actions->addWidget(m_delete, 1);
    actions->addWidget(m_receipt, 2);
    footer()->addSpacing(16);
    footer()->addLayout(actions);

    connect(m_close, &QAbstractButton::clicked, this, [this] { closeOnce(); });
    connect(m_delete, &QAbstractButton::clicked, this,
        [this] { fireAndForget(handleDelete(m_invoice), QStringLiteral("InvoiceDetailDialog: delete")); });
    m_receipt->setOnPressed(
        [this] { fireAndForget(handleGenerateReceipt(m_invoice), QStringLiteral("InvoiceDetailDialog: receipt")); });

    m_controller.onEachValue([this](BillingController &controller) {
        return QList<QMetaObject::Connection> {
            connect(&controller, &BillingController::invoiceStored, this, &InvoiceDetailDialog::stored),
            connect(&controller, &BillingController::invoiceRemoved, this, &InvoiceDetailDialog::removed),
        };
    });
    m_controller.follow();
}

int InvoiceDetailDialog::heightForWidth(int width) const
{
    return qMin(DialogCard::heightForWidth(width), kMaxHeight);
}

bool InvoiceDetailDialog::isShown() const
{
    const Navigator *navigator = Navigator::of(this);
    return !m_closing && navigator && navigator->isMounted(this);
}

void InvoiceDetailDialog::closeOnce()
{
    if (m_closing)
        return;
    m_closing = true;
    close(std::nullopt);
}

void InvoiceDetailDialog::showSnack(const QString &message)
{
    showFailureMessage(this, message);
}

QWidget *InvoiceDetailDialog::totalsRow(const QString &label, double amount, bool bold, std::optional<QColor> color)
{
    TextStyle style = AppTextStyles::body().withWeight(bold ? 600 : 400);
    if (color)
        style = style.withColor(*color);
    auto *amountLabel = makeLabel(formatAmount(amount), style, m_content);
    amountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return row(m_content, makeLabel(label, style, m_content), amountLabel);
}

void InvoiceDetailDialog::listChanged()
{
    // The list's version is the freshest where the list holds it; a list without it (a first
    // page that does not reach it, a reload) changes nothing here.
    const AsyncValue<QList<Invoice>> &state = m_controller.value()->state();
    if (state.hasValue()) {
        for (const Invoice &candidate : state.value()) {
            if (candidate.id == m_invoice.id) {
                m_invoice = candidate;
                break;
            }
        }
    }
    rebuild();
}

void InvoiceDetailDialog::stored(const Invoice &stored)
{
    if (stored.id != m_invoice.id)
        return;
    m_invoice = stored;
    rebuild();
}

void InvoiceDetailDialog::removed(const QString &invoiceId)
{
    if (invoiceId != m_invoice.id)
        return;
    // Deleted: close after this frame.
    if (m_content)
        m_content->hide();
    QTimer::singleShot(0, this, [this] {
        if (isShown())
            closeOnce();
    });
}

void InvoiceDetailDialog::rebuild()
{
    const Invoice &invoice = m_invoice;
    m_title->setText(invoice.displayId());
    qDeleteAll(m_badgeHost->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    auto *badge = new InvoiceStatusBadge(invoice.status(), m_badgeHost);
    badge->setObjectName(QStringLiteral("statusBadge"));
    m_badgeHost->layout()->addWidget(badge);
    m_patient->setText(invoice.patientName + kSeparator + invoice.patientDisplayId);

    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_recordPayment = nullptr;
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(6);
    column->addWidget(makeLabel(QStringLiteral("BILLED ITEMS"), sectionHeadingStyle(), m_content));
    for (const InvoiceItem &item : invoice.invoiceItems) {
        auto *amount = makeLabel(formatAmount(item.amount), AppTextStyles::body(), m_content);
        column->addWidget(row(m_content, makeLabel(item.testName, AppTextStyles::body(), m_content, true), amount));
    }
    column->addSpacing(4);
    column->addWidget(makeBorderDivider(m_content));
    column->addSpacing(4);
    column->addWidget(totalsRow(QStringLiteral("Subtotal"), invoice.subtotal()));
    if (invoice.discountAmount > 0)
        column->addWidget(totalsRow(QStringLiteral("Discount"), -invoice.discountAmount));
    column->addWidget(totalsRow(QStringLiteral("Total"), invoice.totalAmount(), true));
    column->addWidget(totalsRow(QStringLiteral("Paid"), invoice.paidAmount(), false, AppTheme::successGreen));
    const double due = invoice.dueAmount();
    column->addWidget(
        totalsRow(QStringLiteral("Due"), due, true, due > 0 ? AppTheme::dangerRed : AppTheme::successGreen));
    if (invoice.notes && !invoice.notes->isEmpty()) {
        column->addSpacing(10);
        column->addWidget(makeLabel(QStringLiteral("NOTES"), sectionHeadingStyle(), m_content));
        column->addWidget(makeLabel(*invoice.notes, AppTextStyles::body(), m_content, true));
    }
    column->addSpacing(10);
    if (due > 0) {
        m_recordPayment = new AppButton(
            QStringLiteral("Record Payment"), AppButton::Variant::Text, QStringLiteral("add"), m_content);
        m_recordPayment->setObjectName(QStringLiteral("recordPayment"));
        connect(m_recordPayment, &QAbstractButton::clicked, this, [this] {
            fireAndForget(handleRecordPayment(m_invoice), QStringLiteral("InvoiceDetailDialog: record payment"));
        });
    }
    column->addWidget(row(
        m_content, makeLabel(QStringLiteral("PAYMENT HISTORY"), sectionHeadingStyle(), m_content), m_recordPayment));
    if (invoice.payments.isEmpty())
        column->addWidget(makeLabel(QStringLiteral("No payments recorded yet."), AppTextStyles::caption(), m_content));
    for (const Payment &payment : invoice.payments)
        column->addWidget(new PaymentRow(payment, m_content));
    body()->addWidget(m_content);
    refreshActions();
    updateGeometry();
}

void InvoiceDetailDialog::refreshActions()
{
    const bool busy = isBusy();
    if (m_recordPayment)
        m_recordPayment->setEnabled(!busy);
    m_delete->setEnabled(!busy);
    m_delete->setIconName(m_deleting ? QString() : QStringLiteral("delete_outline"));
    if (auto *spinner = m_delete->findChild<ProgressSpinner *>(QStringLiteral("deleteSpinner"))) {
        spinner->setVisible(m_deleting);
        spinner->move(16, (m_delete->height() - spinner->height()) / 2);
    }
    m_receipt->setLoading(m_generating);
    m_receipt->setEnabled(!busy);
}

QCoro::Task<> InvoiceDetailDialog::handleDelete(Invoice invoice)
{
    if (isBusy())
        co_return;
    QPointer<InvoiceDetailDialog> self(this);
    QCoro::Task<std::optional<bool>> asking = confirmDeletion(this, QStringLiteral("Delete invoice?"),
        QStringLiteral("This permanently deletes ") + invoice.displayId()
            + QStringLiteral(" and its full payment history. This cannot be undone."));
    const std::optional<bool> confirmed = co_await std::move(asking);
    if (!self || !self->isShown() || confirmed != true)
        co_return;
    self->m_deleting = true;
    self->refreshActions();
    std::shared_ptr<BillingController> controller = self->m_controller.value();
    std::exception_ptr failure;
    try {
        QCoro::Task<> deleting = controller->deleteInvoice(invoice.id, invoice.displayId());
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->isShown())
        co_return;
    if (!failure) {
        self->closeOnce();
        co_return;
    }
    self->m_deleting = false;
    self->refreshActions();
    self->showSnack(failureMessageOr<BillingFailure>(failure, kDeleteFailed));
}

QCoro::Task<> InvoiceDetailDialog::handleRecordPayment(Invoice invoice)
{
    if (isBusy())
        co_return;
    QCoro::Task<std::optional<bool>> recording
        = showFormDialog(this, new RecordPaymentDialog(m_container, std::move(invoice)));
    co_await std::move(recording);
}

QCoro::Task<> InvoiceDetailDialog::handleGenerateReceipt(Invoice invoice)
{
    if (isBusy())
        co_return;
    QPointer<InvoiceDetailDialog> self(this);
    AppContainer &container = m_container;
    m_generating = true;
    refreshActions();
    // The message of the step under way, should it fail.
    QString failure = kReceiptLabUnavailable;
    try {
        // The receipt names the lab that issues it: it waits for the profile and is not made
        // without one.
        QCoro::Task<LabProfile> loading = awaitLabProfile(container);
        const LabProfile profile = co_await std::move(loading);
        if (!self || !self->isShown())
            co_return; // closed meanwhile: no receipt, no message
        failure = kReceiptFailed;
        const ReceiptLab lab = receiptLabFrom(profile.labName, profile.address, profile.phoneNumber);
        std::shared_ptr<ReceiptOutput> output = container.read(receiptOutputProvider);
        QCoro::Task<> presenting = output->present(self.data(), buildReceiptContent(invoice, lab));
        co_await std::move(presenting);
        failure.clear();
    } catch (...) { }
    if (!self || !self->isShown())
        co_return;
    if (!failure.isEmpty())
        self->showSnack(failure);
    self->m_generating = false;
    self->refreshActions();
}

QCoro::Task<> showInvoiceDetailDialog(AppContainer &container, QWidget *context, Invoice invoice)
{
    DialogOptions options;
    options.name = QStringLiteral("Invoice Detail");
    QCoro::Task<RouteResult> showing
        = showAppDialog(context, new InvoiceDetailDialog(container, std::move(invoice)), std::move(options));
    co_await std::move(showing);
}

void openTappedInvoice(
    AppContainer &container, QWidget *context, const InvoiceCardsModel &cards, const QString &invoiceId)
{
    const QList<Invoice> &invoices = cards.allInvoices();
    const auto tapped
        = std::find_if(invoices.begin(), invoices.end(), [&](const Invoice &invoice) { return invoice.id == invoiceId; });
    if (tapped != invoices.end())
        fireAndForget(showInvoiceDetailDialog(container, context, *tapped), QStringLiteral("invoice detail"));
}

// ---- RecordPaymentDialog -------------------------------------------------------------------------

std::optional<QString> RecordPaymentDialog::validateAmount(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Enter an amount");
    const std::optional<double> value = parseDecimal(trimmed);
    if (!value || !(*value > 0))
        return QStringLiteral("Enter a valid amount greater than 0");
    return std::nullopt;
}

QString RecordPaymentDialog::initialAmountText(double due)
{
    return std::isfinite(due) && due == std::floor(due) ? QString::number(due + 0.0, 'f', 0)
                                                        : QString::number(due, 'f', 2);
}

RecordPaymentDialog::RecordPaymentDialog(AppContainer &container, Invoice invoice, QWidget *parent)
    : DialogCard(kMaxWidth, parent)
    , m_container(container)
    , m_invoice(std::move(invoice))
    , m_watch(container, billingControllerProvider)
{
    setObjectName(QStringLiteral("Record Payment"));
    setMaximumWidth(kMaxWidth);
    body()->addWidget(makeLabel(QStringLiteral("Record Payment"), AppTextStyles::heading(), this));
    body()->addSpacing(4);
    body()->addWidget(
        makeLabel(QStringLiteral("Due: ") + formatAmount(m_invoice.dueAmount()), AppTextStyles::caption(), this));
    body()->addSpacing(16);

    m_amount = new AppTextField(QStringLiteral("Amount *"), this);
    m_amount->setKeyboardType(InputKind::Number);
    m_amount->setText(initialAmountText(m_invoice.dueAmount()));
    m_amount->setValidator(&RecordPaymentDialog::validateAmount);
    body()->addWidget(m_amount);
    body()->addSpacing(14);

    auto *methodLabel = makeLabel(QStringLiteral("Method"), AppTextStyles::fieldLabel(), this);
    body()->addWidget(methodLabel);
    body()->addSpacing(6);
    m_method = new DropdownBox(this);
    m_method->setObjectName(QStringLiteral("method"));
    for (const QString &method : kMethods)
        m_method->addItem(method, method);
    body()->addWidget(m_method);
    body()->addSpacing(14);

    m_note = new AppTextField(QStringLiteral("Note"), this);
    m_note->setHint(QStringLiteral("Optional"));
    body()->addWidget(m_note);

    m_error = makeLabel(QString(), AppTextStyles::caption().withColor(AppTheme::dangerRed), this, true);
    m_error->hide();
    body()->addSpacing(12);
    body()->addWidget(m_error);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    m_cancel = new AppButton(QStringLiteral("Cancel"), AppButton::Variant::Outlined, QString(), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setMinimumHeight(50);
    m_save = new PrimaryButton(
        QStringLiteral("Save Payment"),
        [this] { fireAndForget(handleSave(), QStringLiteral("RecordPaymentDialog: save")); }, this);
    m_save->setObjectName(QStringLiteral("save"));
    actions->addWidget(m_cancel, 1);
    actions->addWidget(m_save, 2);
    footer()->addSpacing(8);
    footer()->addLayout(actions);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { close(QVariant(false)); });
}

std::optional<QString> RecordPaymentDialog::errorText() const
{
    return m_error->isHidden() ? std::nullopt : std::optional(m_error->text());
}

void RecordPaymentDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_amount->setEnabled(!saving);
    m_method->setEnabled(!saving);
    m_note->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
    m_save->setLoading(saving);
}

QCoro::Task<> RecordPaymentDialog::handleSave()
{
    if (m_saving || !m_amount->validate())
        co_return;
    QPointer<RecordPaymentDialog> self(this);
    const double amount = parseDecimal(m_amount->text().trimmed()).value_or(0.0);
    setSaving(true);
    m_error->hide();
    const QString method = m_method->currentValue().isEmpty() ? QStringLiteral("Cash") : m_method->currentValue();
    const QString noteText = m_note->text().trimmed();
    const std::optional<QString> note = noteText.isEmpty() ? std::nullopt : std::optional(noteText);
    std::shared_ptr<BillingController> controller = m_watch.get();
    std::exception_ptr failure;
    try {
        QCoro::Task<> paying = controller->addPayment(m_invoice.id, m_invoice.displayId(), method, note, amount);
        co_await std::move(paying);
    } catch (...) {
        failure = std::current_exception();
    }
    const Navigator *navigator = self ? Navigator::of(self) : nullptr;
    if (!self || !navigator || !navigator->isMounted(self))
        co_return;
    if (!failure) {
        // Still saving until it has gone: nothing can be pressed twice.
        self->close(QVariant(true));
        co_return;
    }
    self->setSaving(false);
    self->m_error->setText(failureMessageOr<BillingFailure>(failure, kPaymentFailed));
    self->m_error->show();
}

} // namespace quorvel
