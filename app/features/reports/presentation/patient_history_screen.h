#pragma once

#include "core/di/app_container.h"
#include "core/di/followed_state.h"
#include "features/patients/domain/patient.h"
#include "features/reports/domain/lab_report.h"
#include "features/reports/presentation/report_release.h"
#include "features/reports/presentation/report_view_parts.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppBar;
class AppButton;
class ProgressSpinner;

// Pushes the report history of `patient` over `context`'s route stack.
void openPatientHistory(QWidget *context, AppContainer &container, const Patient &patient);

// One report of the history: test, registration date, doctor, status; a press opens it.
class HistoryEntryCard : public QWidget
{
    Q_OBJECT
public:
    explicit HistoryEntryCard(const LabReport &report, QWidget *parent = nullptr);

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// Every report of one patient as cards, and one combined PDF of the selected tests' reports.
class PatientHistoryScreen : public ReportPageFrame
{
    Q_OBJECT
public:
    enum class Content { loading, error, history };

    PatientHistoryScreen(AppContainer &container, Patient patient, QWidget *parent = nullptr);
    ~PatientHistoryScreen() override;

    Content content() const { return m_content; }
    QString summaryText() const;
    // The combined button; null while the combined list holds fewer than two reports.
    AppButton *combinedButton() const { return m_combined; }
    QList<HistoryEntryCard *> cards() const;
    bool showsEmptyPanel() const;
    ReportRelease *release() const { return m_release; }
    const QList<LabReport> &patientReports() const { return m_reports; }
    const QList<LabReport> &combinedList() const { return m_combinedList; }

    // The patient's reports from a list of reports, newest registration first, ties kept in order.
    static QList<LabReport> reportsOf(const QList<LabReport> &all, const QString &patientId);

    void handleGenerateCombined();

private:
    // Reads the patient's reports afresh (their list stays on show meanwhile).
    void reload();
    void refresh();
    void setBusy(bool busy);

    AppContainer &m_container;
    Patient m_patient;
    Content m_content = Content::loading;
    QList<LabReport> m_reports;
    QList<LabReport> m_combinedList;
    // The patient's reports alone, read afresh whenever the lab's reports change.
    AsyncState<QList<LabReport>> m_list;
    ReportRelease *m_release;
    QLabel *m_summary = nullptr;
    AppButton *m_combined = nullptr;
    ProgressSpinner *m_combinedSpinner = nullptr;
    QWidget *m_empty = nullptr;
};

} // namespace quorvel
