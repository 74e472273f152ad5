#pragma once

#include "core/di/app_container.h"
#include "core/widgets/dialogs.h"
#include "features/patients/domain/patient.h"
#include "features/patients/presentation/patient_routes.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

// moc cannot parse the coroutine headers; it needs nothing from them.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

class QLabel;

namespace quorvel {

class AppButton;
class AppIconButton;

// A missing value (none or empty) as the details show it: "—".
QString detailValue(const std::optional<QString> &value);
// "Mar 7, 2024": the calendar date as stored, with no change of zone.
QString patientDateText(const QDateTime &date);
// "Mar 7, 2024, 12:05 PM": in local time.
QString patientDateTimeText(const QDateTime &instant);

// One line of the details: the label in a 150-pixel column, the value beside it, wrapping.
class DetailRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLabelWidth = 150;

    DetailRow(const QString &label, const QString &value, QWidget *parent = nullptr);
    DetailRow(const QString &label, QWidget *value, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    QLabel *caption() const { return m_caption; }
    // The value's text; empty for a row that shows widgets.
    QString value() const;

private:
    QString m_label;
    QLabel *m_caption;
    QLabel *m_value = nullptr;
};

class PatientDetailsDialog;

// The patient's tests: "—" without any, one name with "Enter Result" for one test, every name on a
// line of its own and one "Enter Results" for two or more. Both buttons close the dialog first,
// open result entry on the opening screen and, once that screen pops with true, say "Results
// saved." there.
class TestsSection : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kSavedMessage = QStringLiteral("Results saved.");

    TestsSection(PatientDetailsDialog &dialog, QWidget *parent = nullptr);

    AppButton *enterResultButton() const { return m_enterResult; }
    AppButton *enterResultsButton() const { return m_enterResults; }
    QStringList shownTests() const { return m_shownTests; }

    QCoro::Task<> openResultEntry(QString testName);
    QCoro::Task<> openMultiTestResultEntry();

private:
    QCoro::Task<> enterResults(
        std::function<QCoro::Task<RouteResult>(AppContainer &, QWidget *, const Patient &)> open);

    PatientDetailsDialog &m_dialog;
    AppButton *m_enterResult = nullptr;
    AppButton *m_enterResults = nullptr;
    QStringList m_shownTests;
};

// One registered patient, read-only, and the way on to the patient's results, report history and
// invoices. Built once from the record it is given; it loads and writes nothing. Whatever it opens,
// it closes first and opens on the screen that showed it.
class PatientDetailsDialog : public DialogCard
{
    Q_OBJECT
public:
    // Wide enough for a test's name beside its "Enter Result" button on any screen it opens on.
    static constexpr int kMaxWidth = 560;
    // A very long name is cut after this many lines (the whole name is its tooltip).
    static constexpr int kNameLines = 2;

    PatientDetailsDialog(AppContainer &container, QWidget *context, Patient patient, PatientRoutes routes = {},
        QWidget *parent = nullptr);

    const Patient &patient() const { return m_patient; }
    AppContainer &container() const { return m_container; }
    QWidget *context() const { return m_context; }
    const PatientRoutes &routes() const { return m_routes; }

    QLabel *nameLabel() const { return m_name; }
    QLabel *displayIdLabel() const { return m_displayId; }
    AppIconButton *historyButton() const { return m_history; }
    AppIconButton *billingButton() const { return m_billing; }
    AppIconButton *closeButton() const { return m_close; }
    TestsSection *testsSection() const { return m_tests; }
    QList<DetailRow *> rows() const { return m_rows; }
    // The value shown beside `label`, or none when there is no such row.
    std::optional<QString> valueOf(const QString &label) const;

    // Closes this dialog; the screen under it stays.
    void dismiss();

private:
    void leaveFor(const std::function<void(AppContainer &, QWidget *, const Patient &)> &open);

    AppContainer &m_container;
    QPointer<QWidget> m_context;
    Patient m_patient;
    PatientRoutes m_routes;
    QLabel *m_name;
    QLabel *m_displayId;
    AppIconButton *m_history;
    AppIconButton *m_billing;
    AppIconButton *m_close;
    TestsSection *m_tests;
    QList<DetailRow *> m_rows;
};

// Shows the patient's details over `context`'s screen and returns at once; a click outside closes
// them.
void showPatientDetailsDialog(
    AppContainer &container, QWidget *context, const Patient &patient, PatientRoutes routes = {});

} // namespace quorvel
