#pragma once

#include "core/di/app_container.h"
#include "core/di/followed_state.h"
#include "core/widgets/dialogs.h"
#include "features/billing/domain/invoice.h"

#include <optional>

#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppButton;
class AppIconButton;
class AppTextField;
class BillingController;
class DropdownBox;
class InvoiceCardsModel;
class PrimaryButton;
class ProgressSpinner;

// One payment of the detail dialog: a payments tile; the method, " · " and the date, the note
// under them when there is one; the amount at the right.
class PaymentRow : public QWidget
{
    Q_OBJECT
public:
    explicit PaymentRow(const Payment &payment, QWidget *parent = nullptr);
};

// One invoice in full: its items, totals and payments, with "Record Payment", "Delete" and
// "Generate Receipt". It keeps its own copy of the invoice, since the billing controller's list
// may hold only the newest invoices: the list's version whenever the list holds it, else the
// one the controller last stored for it. It closes itself (once, and only itself) when the
// controller deletes the invoice; a list reloaded without it leaves it open.
class InvoiceDetailDialog : public DialogCard
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 480;
    static constexpr int kMaxHeight = 640;

    InvoiceDetailDialog(AppContainer &container, Invoice invoice, QWidget *parent = nullptr);

    const QString &invoiceId() const { return m_invoice.id; }
    // The invoice as shown now.
    const Invoice &invoice() const { return m_invoice; }
    bool isBusy() const { return m_deleting || m_generating; }
    // Still on screen and not closing: tasks that end later close nothing and tell nothing.
    bool isShown() const;

    QCoro::Task<> handleDelete(Invoice invoice);
    QCoro::Task<> handleRecordPayment(Invoice invoice);
    QCoro::Task<> handleGenerateReceipt(Invoice invoice);
    void showSnack(const QString &message);

    AppButton *recordPaymentButton() const { return m_recordPayment; }
    AppButton *deleteButton() const { return m_delete; }
    PrimaryButton *receiptButton() const { return m_receipt; }
    AppIconButton *closeButton() const { return m_close; }

    int heightForWidth(int width) const override;

private:
    void listChanged();
    void stored(const Invoice &stored);
    void removed(const QString &invoiceId);
    void rebuild();
    void closeOnce();
    void refreshActions();
    QWidget *totalsRow(const QString &label, double amount, bool bold = false, std::optional<QColor> color = {});

    AppContainer &m_container;
    Invoice m_invoice;
    FollowedState<BillingController> m_controller;
    bool m_deleting = false;
    bool m_generating = false;
    bool m_closing = false;

    QLabel *m_title;
    QWidget *m_badgeHost;
    QLabel *m_patient;
    AppIconButton *m_close;
    QWidget *m_content = nullptr;
    AppButton *m_recordPayment = nullptr;
    AppButton *m_delete;
    PrimaryButton *m_receipt;
};

// Opens the detail of the invoice over `context`'s screen; completes when it closes. A click
// outside closes it as well.
QCoro::Task<> showInvoiceDetailDialog(AppContainer &container, QWidget *context, Invoice invoice);
// Opens the detail of the invoice of a tapped card, found among `cards`' invoices; nothing when
// they no longer hold it.
void openTappedInvoice(
    AppContainer &container, QWidget *context, const InvoiceCardsModel &cards, const QString &invoiceId);

// Records a payment on an invoice: the amount (the due amount to start with), the method and a
// note. It closes once the payment is stored and stays open with the entries and the failure's
// message when it fails.
class RecordPaymentDialog : public DialogCard
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 380;
    static inline const QStringList kMethods {QStringLiteral("Cash"), QStringLiteral("Card"),
        QStringLiteral("Bank Transfer"), QStringLiteral("Online"), QStringLiteral("Other")};

    RecordPaymentDialog(AppContainer &container, Invoice invoice, QWidget *parent = nullptr);

    // The amount's check: "Enter an amount" when blank, "Enter a valid amount greater than 0"
    // unless it is a plain finite decimal above 0.
    static std::optional<QString> validateAmount(const QString &text);
    // The amount field's first text: 1500 for a due of 1500, 12.50 for 12.5.
    static QString initialAmountText(double due);

    QCoro::Task<> handleSave();
    bool isSaving() const { return m_saving; }
    std::optional<QString> errorText() const;

    AppTextField *amountField() const { return m_amount; }
    DropdownBox *methodBox() const { return m_method; }
    AppTextField *noteField() const { return m_note; }
    PrimaryButton *saveButton() const { return m_save; }
    AppButton *cancelButton() const { return m_cancel; }

private:
    void setSaving(bool saving);

    AppContainer &m_container;
    Invoice m_invoice;
    ProviderWatch<BillingController> m_watch;
    AppTextField *m_amount;
    DropdownBox *m_method;
    AppTextField *m_note;
    QLabel *m_error;
    AppButton *m_cancel;
    PrimaryButton *m_save;
    bool m_saving = false;
};

} // namespace quorvel
