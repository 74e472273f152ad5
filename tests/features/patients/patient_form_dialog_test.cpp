// The patient form: its checks (age over a table of cases, name, mobile, gender), what a save
// sends, the bill of the chosen tests, the payment switch taken once from the patient's invoice,
// the three answers of the dialog and a save that outlives it, and the patients screen's messages
// after a save.

#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/primary_button.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/doctors/presentation/doctor_select_field.h"
#include "features/full_body/presentation/tests_multi_select_field.h"
#include "features/notifications/presentation/notifications_providers.h"
#include "features/patients/presentation/patient_form_dialog.h"
#include "features/patients/presentation/patients_screen.h"
#include "features/tests/presentation/tests_providers.h"
#include "support/fake_catalogue_repositories.h"
#include "support/fake_patient_repositories.h"
#include "support/fake_staff_repositories.h"
#include "support/recording_audit.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace quorvel::test {
namespace {

TEST(PatientFormChecks, AgesAreWholeNumbersFrom0To150)
{
    const QString invalid = QStringLiteral("Enter a valid age");
    const QString required = QStringLiteral("Age is required");
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"0", std::nullopt},
        {"150", std::nullopt},
        {" 34 ", std::nullopt},
        {"+7", std::nullopt},
        {"007", std::nullopt},
        {"151", invalid},
        {"-1", invalid},
        {"34.5", invalid},
        {"1e2", invalid},
        {"0x10", invalid},
        {"3 4", invalid},
        {"thirty", invalid},
        {"99999999999999999999", invalid},
        {"", required},
        {"   ", required},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PatientFormDialog::validateAge(QString::fromLatin1(text)), expected);
    }
}

TEST(PatientFormChecks, AMobileIsOptionalAndOtherwiseSevenToFifteenDigits)
{
    const QString invalid = QStringLiteral("Enter a valid mobile number (7-15 digits, optional +)");
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {" (0300) 123-45.67 ", std::nullopt},
        {"+923001234567", std::nullopt},
        {"1234567", std::nullopt},
        {"123456", invalid},
        {"1234567890123456", invalid},
        {"0300-12a4567", invalid},
        {"++923001234567", invalid},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PatientFormDialog::validateMobile(QString::fromLatin1(text)), expected);
    }
}

TEST(PatientFormChecks, TheTotalTakesTheFirstCatalogueTestOfEachExactName)
{
    const QList<LabTest> catalogue {catalogueTest("CBC", 250), catalogueTest("ESR", std::nullopt),
        catalogueTest("CBC", 999), catalogueTest("Lipid Profile", 1200.5)};
    EXPECT_EQ(PatientFormDialog::totalForSelectedTests(catalogue, {}), 0);
    EXPECT_EQ(PatientFormDialog::totalForSelectedTests(catalogue, {"CBC", "ESR", "Unknown", "cbc"}), 250)
        << "no price, an unknown name and another case add nothing";
    EXPECT_EQ(PatientFormDialog::totalForSelectedTests(catalogue, {"Lipid Profile", "CBC"}), 1450.5);
}

Invoice invoiceFor(const char *patientId, double total, double paid)
{
    Invoice invoice;
    invoice.id = QStringLiteral("inv-") + QString::fromLatin1(patientId);
    invoice.patientId = QString::fromLatin1(patientId);
    // Bilal Khan (p-1) is patient 41; anyone else another.
    invoice.patientDisplayId = patientDisplayId(qstrcmp(patientId, "p-1") == 0 ? 41 : 7);
    invoice.invoiceItems = {InvoiceItem {QStringLiteral("CBC"), total}};
    if (paid > 0)
        invoice.payments = {Payment {paid, QStringLiteral("Cash"), QDateTime(QDate(2025, 1, 5), QTime(9, 0)), {}}};
    return invoice;
}

class PatientFormTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        container.overrideWithValue<PatientRepository>(patientRepositoryProvider, patients);
        container.overrideWithValue<TestRepository>(testRepositoryProvider, catalogue);
        container.overrideWithValue<BillingRepository>(billingRepositoryProvider, billing);
        container.overrideWithValue<NotificationRepository>(notificationRepositoryProvider, sms);
        container.overrideWithValue<DoctorRepository>(doctorRepositoryProvider, doctors);
        recordAuditInto(container, audit);
        catalogue->stored = {catalogueTest("CBC", 250), catalogueTest("Lipid Profile", 1200.5)};
        patients->stored = {bilal()};
        host = &openWindow(QSize(900, 900));
    }
    void TearDown() override
    {
        closeWindow();
        UiTest::TearDown();
    }

    static Patient bilal()
    {
        Patient patient = patientOf("p-1", 41, "Bilal Khan", {"CBC"});
        patient.doctorId = QStringLiteral("d-7");
        return patient;
    }

    PatientFormDialog *open(std::optional<Patient> patient = std::nullopt)
    {
        answer = detail::startTask(showPatientFormDialog(container, host->home(), std::move(patient)));
        return dynamic_cast<PatientFormDialog *>(host->navigator()->topScreen());
    }
    bool closed()
    {
        return processEventsUntil([this] { return answer->done; });
    }
    static void type(AppTextField *field, const QString &text)
    {
        field->editor()->clear();
        QTest::keyClicks(field->editor(), text);
    }
    static void fillValid(PatientFormDialog *form)
    {
        type(form->nameField(), QStringLiteral("Asha Rao"));
        type(form->ageField(), QStringLiteral("34"));
        form->genderField()->setCurrentIndex(1);
    }

    AppContainer container;
    std::shared_ptr<FakePatients> patients = std::make_shared<FakePatients>();
    std::shared_ptr<FakeTestRepository> catalogue = std::make_shared<FakeTestRepository>();
    std::shared_ptr<FakeBilling> billing = std::make_shared<FakeBilling>();
    std::shared_ptr<FakeNotifications> sms = std::make_shared<FakeNotifications>();
    std::shared_ptr<FakeDoctors> doctors = std::make_shared<FakeDoctors>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    NavigatorWindow *host = nullptr;
    std::shared_ptr<detail::TaskOutcome<PatientFormResult>> answer;
};

TEST_F(PatientFormTest, AddingSendsTheTrimmedEntriesAndClosesWithTrueOnceBilled)
{
    PatientFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("Add Patient"));
    EXPECT_EQ(form->saveButton()->label(), QStringLiteral("Save Patient"));
    EXPECT_EQ(form->genderField()->currentIndex(), -1) << "\"Select\" until chosen";
    ASSERT_TRUE(processEventsUntil([form] { return form->paymentInitialized(); }));
    EXPECT_FALSE(form->paymentReceived());
    EXPECT_EQ(form->totalLabel()->text(), QStringLiteral("Total: 0"));

    type(form->nameField(), QStringLiteral("  Asha Rao "));
    type(form->guardianField(), QStringLiteral("   "));
    type(form->ageField(), QStringLiteral(" 34 "));
    form->genderField()->setCurrentIndex(1);
    type(form->mobileField(), QStringLiteral(" (0300) 123-4567 "));
    type(form->addressField(), QStringLiteral(" 12 Hill Rd "));
    {
        // The choosers hand over what their sheets answer.
        Doctor doctor;
        doctor.id = QStringLiteral("d-9");
        doctor.name = QStringLiteral("Dr. Sara Malik");
        PreAnsweredDialogs sheets({QVariant::fromValue(doctor), QVariant(QStringList {"Lipid Profile", "CBC"})});
        runTask(form->doctorField()->openPicker());
        runTask(form->testsField()->openPicker());
        EXPECT_EQ(sheets.answered(), (QStringList {"Select Doctor", "Select Tests"}));
    }
    EXPECT_EQ(form->doctorField()->shownText(), QStringLiteral("Dr. Sara Malik"));
    ASSERT_TRUE(processEventsUntil([form] { return form->totalLabel()->text() == QStringLiteral("Total: 1450.50"); }));
    form->paymentSwitch()->click();
    billing->gate.emplace();
    form->saveButton()->click();

    ASSERT_TRUE(processEventsUntil([this] { return billing->syncs.size() == 1; }));
    EXPECT_TRUE(form->isSaving()) << "the save waits for the invoice";
    EXPECT_FALSE(form->closeButton()->isEnabled());
    EXPECT_FALSE(form->paymentSwitch()->isEnabled());
    EXPECT_FALSE(form->doctorField()->isEnabled());
    EXPECT_FALSE(form->testsField()->isEnabled());
    EXPECT_FALSE(answer->done);
    EXPECT_TRUE(billing->syncs[0].paymentReceived);
    billing->gate->setValue();
    ASSERT_TRUE(closed());

    const PatientFormResult result = answer->take();
    EXPECT_EQ(result.answer, std::optional<bool>(true));
    ASSERT_TRUE(result.saved.has_value());
    const Patient &stored = result.saved->patient;
    EXPECT_EQ(stored.fullName, QStringLiteral("Asha Rao"));
    EXPECT_EQ(stored.guardianName, std::nullopt);
    EXPECT_EQ(stored.age, 34);
    EXPECT_EQ(stored.gender, QStringLiteral("Female"));
    EXPECT_EQ(stored.mobileNumber, QStringLiteral("(0300) 123-4567")) << "as typed apart from trimming";
    EXPECT_EQ(stored.address, QStringLiteral("12 Hill Rd"));
    EXPECT_EQ(stored.doctorId, QStringLiteral("d-9"));
    EXPECT_EQ(stored.selectedTests, (QStringList {"Lipid Profile", "CBC"}));
    EXPECT_EQ(result.saved->billingFailure, std::nullopt);
}

TEST_F(PatientFormTest, NoGenderShowsTheBannerAndSavesNothingUntilOneIsChosen)
{
    PatientFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    type(form->nameField(), QStringLiteral("Asha Rao"));
    type(form->ageField(), QStringLiteral("34"));
    form->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->bannerMessage(), QStringLiteral("Please select a gender."));
    EXPECT_EQ(form->genderField()->errorText(), QStringLiteral("Required"));
    EXPECT_FALSE(form->isSaving());

    form->genderField()->setCurrentIndex(0);
    EXPECT_EQ(form->genderField()->errorText(), QString()) << "choosing clears the drop-down's message";
    form->saveButton()->click();
    EXPECT_EQ(form->bannerMessage(), std::nullopt);
    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take().saved->patient.gender, QStringLiteral("Male"));
}

TEST_F(PatientFormTest, EveryFieldIsCheckedOnSaveAndNothingIsSent)
{
    PatientFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    form->genderField()->setCurrentIndex(2);
    type(form->nameField(), QStringLiteral(" A "));
    type(form->ageField(), QStringLiteral("151"));
    type(form->mobileField(), QStringLiteral("12345"));
    form->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->nameField()->errorText(), QStringLiteral("Patient name must be at least 2 characters"));
    EXPECT_EQ(form->ageField()->errorText(), QStringLiteral("Enter a valid age"));
    EXPECT_EQ(
        form->mobileField()->errorText(), QStringLiteral("Enter a valid mobile number (7-15 digits, optional +)"));
    EXPECT_EQ(form->bannerMessage(), std::nullopt) << "a gender is chosen";
    EXPECT_FALSE(form->isSaving());
    EXPECT_TRUE(billing->syncs.isEmpty());
    auto list = container.read(patientsControllerProvider);
    EXPECT_EQ(list->state().value().size(), 1) << "nothing stored";

    type(form->nameField(), QString());
    EXPECT_EQ(form->nameField()->errorText(), QStringLiteral("Patient name is required")) << "checked as edited";
}

TEST_F(PatientFormTest, TheDialogAnswersFalseFromCloseAndNothingWhenDismissed)
{
    PatientFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    form->closeButton()->click();
    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take().answer, std::optional<bool>(false));

    form = open();
    ASSERT_NE(form, nullptr);
    QTest::keyClick(host->navigator()->topScreen(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
    const PatientFormResult dismissed = answer->take();
    EXPECT_EQ(dismissed.answer, std::nullopt);
    EXPECT_FALSE(dismissed.saved.has_value());
}

TEST_F(PatientFormTest, AFailedSaveKeepsEverythingAndShowsTheRepositorysSentence)
{
    patients->fail = true;
    PatientFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    fillValid(form);
    form->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([form] { return form->bannerMessage().has_value(); }));
    EXPECT_EQ(form->bannerMessage(), patient_failure::kAdd);
    EXPECT_FALSE(form->isSaving());
    EXPECT_TRUE(form->nameField()->isEnabled());
    EXPECT_TRUE(form->closeButton()->isEnabled());
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Asha Rao"));
    EXPECT_EQ(form->gender(), QStringLiteral("Female"));
    EXPECT_FALSE(answer->done);

    patients->fail = false;
    form->saveButton()->click();
    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take().answer, std::optional<bool>(true));
}

TEST_F(PatientFormTest, AFailedInvoiceStillClosesWithTrueAndCarriesTheSentence)
{
    billing->fail = true;
    PatientFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    fillValid(form);
    form->saveButton()->click();
    ASSERT_TRUE(closed());
    const PatientFormResult result = answer->take();
    EXPECT_EQ(result.answer, std::optional<bool>(true));
    ASSERT_TRUE(result.saved.has_value());
    EXPECT_EQ(result.saved->billingFailure, QStringLiteral("The billing service refused the invoice."));
}

TEST_F(PatientFormTest, EditingShowsThePatientAndKeepsTheDoctorByIdWhenItHasNoName)
{
    Patient patient = bilal();
    patient.guardianName = QStringLiteral("Imran Khan");
    patient.mobileNumber = QStringLiteral("0300-1234567");
    patient.gender = QStringLiteral("M"); // written elsewhere: not one the form offers
    PatientFormDialog *form = open(patient);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("Edit Patient"));
    EXPECT_EQ(form->saveButton()->label(), QStringLiteral("Save Changes"));
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Bilal Khan"));
    EXPECT_EQ(form->guardianField()->text(), QStringLiteral("Imran Khan"));
    EXPECT_EQ(form->ageField()->text(), QStringLiteral("34"));
    EXPECT_EQ(form->gender(), std::nullopt) << "to be chosen again";
    EXPECT_EQ(form->doctorField()->shownText(), QStringLiteral("Doctor"));
    ASSERT_TRUE(processEventsUntil([form] { return form->totalLabel()->text() == QStringLiteral("Total: 250"); }));

    form->genderField()->setCurrentIndex(0);
    form->saveButton()->click();
    ASSERT_TRUE(closed());
    const Patient stored = answer->take().saved->patient;
    EXPECT_EQ(stored.id, QStringLiteral("p-1"));
    EXPECT_EQ(stored.doctorId, QStringLiteral("d-7"));
    EXPECT_EQ(stored.selectedTests, QStringList {"CBC"});
    EXPECT_EQ(stored.mobileNumber, QStringLiteral("0300-1234567"));
    ASSERT_EQ(billing->syncs.size(), 1);
    EXPECT_EQ(billing->syncs[0].patientId, QStringLiteral("p-1"));
}

TEST_F(PatientFormTest, ThePaymentSwitchStartsFromThePatientsInvoiceOnce)
{
    struct Case
    {
        const char *what;
        QList<Invoice> invoices;
        bool turnedOnEarly; // by the user before the invoices arrive
        bool expected;
    };
    const Case cases[] = {
        {"paid", {invoiceFor("other", 100, 0), invoiceFor("p-1", 250, 250)}, false, true},
        {"partially paid", {invoiceFor("p-1", 250, 100)}, false, false},
        {"unpaid", {invoiceFor("p-1", 250, 0)}, true, false},
        {"no invoice: the switch keeps its value", {invoiceFor("other", 250, 250)}, true, true},
        {"no invoice, untouched", {}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        billing->stored = c.invoices;
        billing->loadGate.emplace();
        PatientFormDialog *form = open(bilal());
        ASSERT_NE(form, nullptr);
        QCoreApplication::processEvents();
        EXPECT_FALSE(form->paymentInitialized()) << "waits for the patient's invoices";
        if (c.turnedOnEarly)
            form->paymentSwitch()->click();
        billing->loadGate->setValue();
        ASSERT_TRUE(processEventsUntil([form] { return form->paymentInitialized(); }));
        EXPECT_EQ(form->paymentReceived(), c.expected);

        // The patient's invoices are read for the form alone: the lab's list stays unloaded, and
        // its later reloads (a save elsewhere) do not move the switch.
        EXPECT_FALSE(container.isBuilt(billingControllerProvider));
        form->paymentSwitch()->click();
        billing->loadGate.reset();
        container.invalidate(billingControllerProvider);
        QCoreApplication::processEvents();
        EXPECT_EQ(form->paymentReceived(), !c.expected);
        form->closeButton()->click();
        ASSERT_TRUE(closed());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(PatientFormTest, AddingStartsOffWhateverTheInvoicesSay)
{
    billing->stored = {invoiceFor("p-1", 250, 250)};
    PatientFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(processEventsUntil([form] { return form->paymentInitialized(); }));
    EXPECT_FALSE(form->paymentReceived());
}

TEST_F(PatientFormTest, ASaveStillRunningWhenTheDialogIsDismissedFinishesQuietly)
{
    auto list = container.read(patientsControllerProvider);
    ASSERT_TRUE(processEventsUntil([&list] { return list->state().hasValue(); }));
    billing->gate.emplace();
    PatientFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    fillValid(form);
    form->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return billing->syncs.size() == 1; }));
    QTest::keyClick(host->navigator()->topScreen(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take().answer, std::nullopt) << "dismissed";
    billing->gate->setValue();
    ASSERT_TRUE(processEventsUntil([this] { return audit->actions.size() == 1; }));
    EXPECT_EQ(audit->actions[0].action, QStringLiteral("patient.created"));
    EXPECT_EQ(list->state().value().size(), 2);
    EXPECT_EQ(host->navigator()->topKind(), RouteKind::Page);
}

TEST_F(PatientFormTest, TheScreenSaysSavedAndThenThatTheInvoiceFailed)
{
    billing->fail = true;
    auto *screen = new PatientsScreen(container);
    host->navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
    auto adding = detail::startTask(screen->handleAddPatient());
    auto *form = dynamic_cast<PatientFormDialog *>(host->navigator()->topScreen());
    ASSERT_NE(form, nullptr);
    fillValid(form);
    form->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([&adding] { return adding->done; }));
    FloatingMessenger *messenger = host->navigator()->messenger();
    ASSERT_TRUE(processEventsUntil([messenger] { return messenger->isShowing(); }));
    EXPECT_EQ(messenger->currentText(), QStringLiteral("Patient added successfully."));
    EXPECT_EQ(messenger->pendingCount(), 1) << "the invoice's failure follows in red";
    messenger->hideCurrent();
    ASSERT_TRUE(processEventsUntil([messenger] {
        return messenger->currentText()
            == QStringLiteral("The billing service refused the invoice. The patient is saved — open the patient with "
                              "Edit and save again to update the invoice.");
    }));
}

} // namespace
} // namespace quorvel::test
