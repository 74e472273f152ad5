#pragma once

#include "core/di/app_container.h"
#include "core/widgets/registry_card_list.h"
#include "core/widgets/status_pill.h"
#include "features/billing/domain/invoice.h"

#include <QAbstractListModel>
#include <QSet>

#include <qcoro/qcorotask.h>

namespace quorvel {

// "Unpaid" in red, "Partially Paid" in amber, "Paid" in green.
StatusPillLook invoiceStatusLook(InvoiceStatus status);

class InvoiceStatusBadge : public StatusPill
{
    Q_OBJECT
public:
    explicit InvoiceStatusBadge(InvoiceStatus status, QWidget *parent = nullptr);
    void setStatus(InvoiceStatus status) { setLook(invoiceStatusLook(status)); }
};

// "Due 250" (red) while anything is due, "Fully paid" (green) otherwise.
QString invoiceDueText(const Invoice &invoice);
// The date, " · ", and "1 item" or "N items".
QString invoiceDateLine(const Invoice &invoice);

// The invoices of a card list: those of the list given that pass the search and the status, in
// their order. A change of filters changes the rows, not the invoices.
class InvoiceCardsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // All the invoices; the filters apply to them.
    void setInvoices(QList<Invoice> invoices);
    // Keeps the invoices whose patient name, patient id, invoice id or a test name contains the
    // trimmed, lower-cased query, and whose status is `status` (none: any).
    void setFilters(const QString &query, std::optional<InvoiceStatus> status);
    // The invoices shown, in order.
    QList<Invoice> invoices() const;
    const QList<Invoice> &allInvoices() const { return m_invoices; }
    const Invoice &invoice(int row) const { return m_invoices.at(m_filtered ? m_rows.at(row) : row); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_filtered ? m_rows.size() : m_invoices.size());
    }
    // The display id, for tests and accessibility.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    void applyFilters();

    QList<Invoice> m_invoices;
    QString m_query;
    std::optional<InvoiceStatus> m_status;
    bool m_filtered = false;
    QList<int> m_rows;
    // The lower-cased texts the search looks in, per invoice, made when a search first needs them.
    QList<QStringList> m_searchTexts;
};

// One invoice as a card: its id and status badge, optionally the patient, its date and number
// of items; at the right the total, what is due and the "Paid" switch; a chevron at the end.
class InvoiceCard : public CardDelegate
{
    Q_OBJECT
public:
    static constexpr int kPadding = 16;
    static constexpr int kRadius = 14;

    InvoiceCard(bool showPatient, QObject *parent = nullptr);

    int cardHeight(const QModelIndex &index, int width) const override;
    void paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const override;
    // The "Paid" switch.
    QRect actionsArea(const QRect &card, const QModelIndex &index) const override;
    QRect switchRect(const QRect &card, const QModelIndex &index) const;
    bool drawsOwnActions() const override { return true; }
    bool uniformHeight() const override { return true; }

private:
    bool m_showPatient;
};

// The invoice cards of a billing screen. A tap on a card asks for its detail; the "Paid" switch
// marks the invoice paid or unpaid through the billing controller (read only then) and shows a
// red message when that fails. While an invoice's change runs, its switch ignores further taps,
// so a quick second tap cannot add a second payment.
class InvoiceCardList : public RegistryCardList
{
    Q_OBJECT
public:
    InvoiceCardList(AppContainer &container, bool showPatient, QWidget *parent = nullptr);

    void setInvoices(QList<Invoice> invoices);
    void setFilters(const QString &query, std::optional<InvoiceStatus> status);
    InvoiceCardsModel *cardsModel() const { return m_model; }
    InvoiceCard *card() const { return m_card; }

    QCoro::Task<> handleTogglePaid(Invoice invoice, bool newValue);
    bool isToggling(const QString &invoiceId) const { return m_toggling.contains(invoiceId); }

Q_SIGNALS:
    void invoiceTapped(const QString &invoiceId);

private:
    AppContainer &m_container;
    InvoiceCardsModel *m_model;
    InvoiceCard *m_card;
    QSet<QString> m_toggling;
};

} // namespace quorvel
