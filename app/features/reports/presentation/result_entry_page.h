#pragma once

// What the two result entry screens share: the page with its bar and body (spinner, one centred
// message or the form), the catalogue they watch, the technician chooser, the error banner, the
// save button and the save itself, whose background steps outlive the screen.

#include "core/di/app_container.h"
#include "core/di/async_value.h"
#include "features/audit/domain/audit_log_entry.h"
#include "features/patients/domain/patient.h"
#include "features/reports/domain/lab_report.h"
#include "features/technicians/domain/technician.h"
#include "features/technicians/presentation/technician_select_field.h"
#include "features/tests/domain/lab_test.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace quorvel {

class AppBar;
class AppDropdown;
class InlineErrorBanner;
class PrimaryButton;
class TechniciansController;
class TestsController;
template<typename T>
class ProviderWatch;

// A page body of one message: the text centred, 14 regular, 24 from every side.
class CenteredMessage : public QWidget
{
    Q_OBJECT
public:
    explicit CenteredMessage(QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);

private:
    QLabel *m_label;
};

// The technician a saved entry names: its id, its saved name ("Technician" without one) and now.
std::optional<Technician> technicianFromSaved(
    const std::optional<QString> &id, const std::optional<QString> &name, const QDateTime &now);

// The report-ready SMS to the patient (nothing without a mobile number), and `sms.sent` once it
// went out; every failure is dropped.
QCoro::Task<> sendReportReadySmsBestEffort(AppContainer &container, Patient patient);

class ResultEntryPage : public QWidget
{
    Q_OBJECT
public:
    enum class Body { loading, message, form };

    ~ResultEntryPage() override;

    Body body() const { return m_body; }
    // The centred message on show (empty unless the body is a message).
    QString message() const;
    bool isSaving() const { return m_saving; }
    std::optional<QString> errorMessage() const;
    std::optional<Technician> selectedTechnician() const { return m_technician; }
    void setSelectedTechnician(const std::optional<Technician> &technician);

    AppBar *appBar() const { return m_appBar; }
    TechnicianSelectField *technicianField() const { return m_technicianField; }
    // What picking `technician` (or clearing the field) in the picker does.
    void chooseTechnician(const std::optional<Technician> &technician);
    InlineErrorBanner *errorBanner() const { return m_errorBanner; }
    PrimaryButton *saveButton() const { return m_saveButton; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // Saves every value on the form; does nothing while a save runs.
    void handleSave();

protected:
    ResultEntryPage(AppContainer &container, Patient patient, const QString &title, const QString &saveLabel,
        int maxFormWidth, QWidget *parent);

    // The catalogue as it stands: loading, data or error.
    AsyncValue<QList<LabTest>> catalogue() const;
    // Starts the saved-entry lookups of `testNames` at once, joined in their order; the joined
    // lookup fails with the first failure among them (shown as its ReportFailure's message, else
    // `failureMessage`). Then the body is chosen again.
    void lookUpSavedEntries(QStringList testNames, QString failureMessage);
    // The saved entry of each looked-up name, in order (none where nothing was saved).
    const QList<std::optional<ExistingResultEntry>> &savedEntries() const { return m_saved; }
    // Chooses the body from the catalogue and the lookup; makes the form once both are at hand.
    void refresh();
    // Why nothing can be entered with this catalogue (the test is gone), or none.
    virtual std::optional<QString> unavailableMessage(const QList<LabTest> &catalogue) const = 0;
    // Fills the form column, once.
    virtual void prepare(const QList<LabTest> &catalogue) = 0;
    // What a save submits, in order, and the audit entry written after the last one.
    virtual QList<ResultEntrySubmission> submissions() const = 0;
    virtual AuditAction auditAction() const = 0;
    virtual void setValuesEnabled(bool enabled) = 0;

    void showLoading();
    void showMessage(const QString &text);
    // The form column: filled once by the screen, shown from then on.
    QVBoxLayout *formColumn() const { return m_formColumn; }
    void showForm();
    // A white card with the title, the patient's name and display id, and room for more lines.
    QWidget *headerCard(const QString &title, QVBoxLayout **column = nullptr);

    AppContainer &m_container;
    const Patient m_patient;

private:
    static QCoro::Task<> runLookups(QPointer<ResultEntryPage> page, AppContainer &container, QString patientId,
        QStringList testNames, QString failureMessage);
    static QCoro::Task<> runSave(QPointer<ResultEntryPage> page, AppContainer &container, Patient patient,
        QList<ResultEntrySubmission> submissions, AuditAction audit);
    void saveFailed(const QString &message);
    void setSaving(bool saving);
    void attachCatalogue();

    std::unique_ptr<ProviderWatch<TestsController>> m_catalogueWatch;
    std::shared_ptr<TestsController> m_catalogueController;
    AppBar *m_appBar;
    QStackedLayout *m_stack;
    QWidget *m_spinner;
    CenteredMessage *m_message;
    QScrollArea *m_scroll;
    QVBoxLayout *m_formColumn;
    TechnicianSelectField *m_technicianField;
    InlineErrorBanner *m_errorBanner;
    PrimaryButton *m_saveButton;
    Body m_body = Body::loading;
    enum class Lookup { pending, done, failed } m_lookup = Lookup::pending;
    QString m_lookupFailure;
    QList<std::optional<ExistingResultEntry>> m_saved;
    bool m_prepared = false;
    bool m_saving = false;
    std::optional<Technician> m_technician;
};

// The fixed sentence for a failed save when it is no ReportFailure.
inline const QString kSaveResultsFailure = QStringLiteral("Unable to save these results. Please try again.");

} // namespace quorvel
