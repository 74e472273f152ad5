#pragma once

#include "core/di/app_container.h"
#include "core/di/followed_state.h"
#include "features/billing/domain/invoice.h"
#include "features/patients/domain/patient.h"

#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quorvel {

class AppBar;
class BillingController;
class InvoiceCardList;

// A label in small grey type over an amount in semi-bold type, in the given colour or ink.
class SummaryStat : public QWidget
{
    Q_OBJECT
public:
    SummaryStat(const QString &label, double amount, std::optional<QColor> color = {}, QWidget *parent = nullptr);
    QString amountText() const;
    QColor amountColor() const;

private:
    QLabel *m_amount;
    QColor m_color;
};

// The sums of one patient's invoices, newest first, selected by the patient's id.
struct PatientBillingSummary
{
    QList<Invoice> invoices;
    double totalBilled = 0;
    double totalPaid = 0;
    double totalDue = 0;

    static PatientBillingSummary of(const QList<Invoice> &invoices, const QString &patientId);
};

// One patient's invoices as cards under the patient's Total Billed, Total Paid and Total Due;
// pushed from the patient details. The invoices are the patient's own, read for this screen (the
// billing controller's list may hold only the lab's newest): kept current from the invoices the
// controller stores and deletes, and read again whenever the controller's list is. It keeps the
// patient's name and id as they were when it opened.
class PatientBillingScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Content { loading, error, invoices, empty };
    static constexpr int kMaxColumnWidth = 640;

    PatientBillingScreen(AppContainer &container, Patient patient, QWidget *parent = nullptr);

    Content content() const { return m_content; }
    QString headerLine() const;
    QList<SummaryStat *> stats() const;
    InvoiceCardList *cardList() const { return m_cards; }
    QString errorText() const;
    AppBar *appBar() const { return m_appBar; }

private:
    // An invoice the controller stored, or the id of one it deleted.
    struct Change
    {
        std::optional<Invoice> stored;
        QString removedId;
    };

    // The newest read decides; one that ends after a later one began, or after the screen
    // closed, changes nothing.
    QCoro::Task<> readInvoices();
    void startRead();
    void listChanged();
    void take(const Change &change);
    void refresh();

    AppContainer &m_container;
    Patient m_patient;
    std::unique_ptr<FollowedState<BillingController>> m_controller;
    AsyncValue<QList<Invoice>> m_invoices = AsyncValue<QList<Invoice>>::loading();
    quint64 m_readGeneration = 0;
    // The changes made while the read is on its way, to apply over its answer.
    QList<Change> m_changesMeanwhile;
    bool m_listLoading = false;
    Content m_content = Content::loading;

    AppBar *m_appBar;
    QWidget *m_loading;
    QLabel *m_error;
    QWidget *m_column;
    QLabel *m_headerLine;
    QWidget *m_statsHost;
    QWidget *m_empty;
    InvoiceCardList *m_cards;
};

// Pushes the patient's billing over the screen of `context` (the patient details call it once
// they have closed).
void openPatientBilling(QWidget *context, AppContainer &container, const Patient &patient);

} // namespace quorvel
