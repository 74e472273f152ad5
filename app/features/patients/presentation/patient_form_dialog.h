#pragma once

#include "core/di/app_container.h"
#include "core/widgets/dialogs.h"
#include "features/doctors/domain/doctor.h"
#include "features/patients/presentation/patients_providers.h"

#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

// moc cannot parse the coroutine headers; it needs nothing from them.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

class QLabel;

namespace quorvel {

class AppDropdown;
class AppIconButton;
class AppSwitch;
class AppTextField;
class BillingController;
class DoctorSelectField;
class InlineErrorBanner;
class PrimaryButton;
class TestsController;
class TestsMultiSelectField;
struct LabTest;

// Registers a patient or edits one: the details, the referring doctor, the tests with the bill
// they make, and whether the payment was received. Saving goes through the patients controller,
// which also brings the patient's invoice in step; the dialog closes with true once that is done
// and stays open with everything entered and the failure's sentence when the save fails.
class PatientFormDialog : public DialogCard
{
public:
    static constexpr int kMaxWidth = 480;
    static constexpr int kMaxHeight = 680;
    static inline const QStringList kGenders
        = {QStringLiteral("Male"), QStringLiteral("Female"), QStringLiteral("Other")};
    static inline const QString kNoGender = QStringLiteral("Please select a gender.");
    static inline const QString kSaveFailed = QStringLiteral("Unable to save this patient. Please try again.");

    // `saved` receives the stored patient (and how its billing went) before the dialog closes
    // with true.
    PatientFormDialog(AppContainer &container, std::optional<Patient> existingPatient,
        std::shared_ptr<std::optional<PatientSaveResult>> saved = {}, QWidget *parent = nullptr);
    ~PatientFormDialog() override;

    // Required; then a whole number (optional sign) from 0 to 150.
    static std::optional<QString> validateAge(const QString &text);
    // Blank is accepted; otherwise a mobile number.
    static std::optional<QString> validateMobile(const QString &text);
    // For each selected name the first catalogue test of exactly that name (active or not) adds
    // its price, or 0 without one; a name the catalogue lacks adds nothing.
    static double totalForSelectedTests(const QList<LabTest> &catalogue, const QStringList &selected);

    bool isEditing() const { return m_existing.has_value(); }
    bool isSaving() const { return m_saving; }
    bool paymentReceived() const;
    bool paymentInitialized() const { return m_paymentInitialized; }
    std::optional<QString> gender() const { return m_gender; }
    const std::optional<Doctor> &selectedDoctor() const { return m_doctor; }
    const QStringList &selectedTests() const { return m_selectedTests; }
    std::optional<QString> bannerMessage() const;
    // What a save would send now.
    CreatePatientRequest buildRequest() const;

    QCoro::Task<> handleSave();

    // The choosers' answers, as the fields hand them over.
    void setGender(const std::optional<QString> &gender);
    void setSelectedDoctor(const std::optional<Doctor> &doctor);
    void setSelectedTests(const QStringList &names);

    AppIconButton *closeButton() const { return m_close; }
    InlineErrorBanner *banner() const { return m_banner; }
    AppTextField *nameField() const { return m_name; }
    AppTextField *guardianField() const { return m_guardian; }
    AppTextField *ageField() const { return m_age; }
    AppDropdown *genderField() const { return m_genderBox; }
    AppTextField *mobileField() const { return m_mobile; }
    AppTextField *addressField() const { return m_address; }
    DoctorSelectField *doctorField() const { return m_doctorField; }
    TestsMultiSelectField *testsField() const { return m_testsField; }
    QLabel *totalLabel() const { return m_total; }
    AppSwitch *paymentSwitch() const { return m_payment; }
    PrimaryButton *saveButton() const { return m_save; }

    int heightForWidth(int width) const override;

private:
    void attachCatalogue();
    void refreshTotal();
    // Sets the payment switch from the patient's invoice, read for that patient alone.
    static QCoro::Task<> initializePayment(QPointer<PatientFormDialog> self, AppContainer &container, Patient patient);
    bool validateGender();
    void setSaving(bool saving);
    QList<AppTextField *> textFields() const;

    AppContainer &m_container;
    std::optional<Patient> m_existing;
    std::shared_ptr<std::optional<PatientSaveResult>> m_saved;
    std::optional<QString> m_gender;
    std::optional<Doctor> m_doctor;
    QStringList m_selectedTests;
    bool m_paymentInitialized = false;
    bool m_saving = false;

    // Kept while the form is open: the list it saves into and the catalogue that prices the tests.
    ProviderWatch<PatientsController> m_patients;
    ProviderWatch<TestsController> m_catalogueWatch;
    std::shared_ptr<TestsController> m_catalogue;
    QMetaObject::Connection m_catalogueConnection;

    AppIconButton *m_close;
    InlineErrorBanner *m_banner;
    AppTextField *m_name;
    AppTextField *m_guardian;
    AppTextField *m_age;
    AppDropdown *m_genderBox;
    AppTextField *m_mobile;
    AppTextField *m_address;
    DoctorSelectField *m_doctorField;
    TestsMultiSelectField *m_testsField;
    QLabel *m_total;
    AppSwitch *m_payment;
    PrimaryButton *m_save;
};

// How the form ended: true once saved (with what was stored), false from the close button, none
// when dismissed.
struct PatientFormResult
{
    std::optional<bool> answer;
    std::optional<PatientSaveResult> saved;
};

// Opens the patient form over `context`'s screen: adding without a patient, editing with one.
QCoro::Task<PatientFormResult> showPatientFormDialog(
    AppContainer &container, QWidget *context, std::optional<Patient> existingPatient = std::nullopt);

} // namespace quorvel
