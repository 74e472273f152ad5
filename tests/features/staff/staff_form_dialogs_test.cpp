// The doctor and technician forms: their checks, the data they save (texts and the signature),
// and how they behave after a failed save.

#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/signature_picker_field.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/doctors/presentation/doctor_form_dialog.h"
#include "features/technicians/presentation/technician_form_dialog.h"
#include "support/fake_staff_repositories.h"
#include "support/images.h"
#include "support/recording_audit.h"
#include "support/scripted_file_picker.h"
#include "support/test_support.h"

#include <QLineEdit>
#include <QTest>

namespace quorvel::test {
namespace {

struct CheckCase
{
    const char *text;
    std::optional<const char *> message; // none: accepted
};

TEST(StaffFormChecks, PhoneNumbersOfDoctorsAreOptionalAndOfTechniciansRequired)
{
    const QString invalid = QStringLiteral("Enter a valid mobile number (7-15 digits, optional +)");
    const CheckCase doctor[] = {
        {"   ", std::nullopt},
        {"", std::nullopt},
        {" (0300) 123-45.67 ", std::nullopt},
        {"+923001234567", std::nullopt},
        {"12345", "x"},
        {"0300-12a4567", "x"},
    };
    for (const CheckCase &c : doctor) {
        SCOPED_TRACE(c.text);
        const auto result = DoctorFormDialog::validatePhone(QString::fromLatin1(c.text));
        EXPECT_EQ(result.has_value(), c.message.has_value());
        if (result) {
            EXPECT_EQ(*result, invalid);
        }
    }
    EXPECT_EQ(TechnicianFormDialog::validatePhone(QStringLiteral("   ")), QStringLiteral("Phone number is required"));
    EXPECT_EQ(TechnicianFormDialog::validatePhone(QStringLiteral("12")), invalid);
    EXPECT_EQ(TechnicianFormDialog::validatePhone(QStringLiteral(" 0300 1234567 ")), std::nullopt);
    EXPECT_EQ(TechnicianFormDialog::validateEmail(QStringLiteral("  ")), std::nullopt);
    EXPECT_TRUE(TechnicianFormDialog::validateEmail(QStringLiteral("not-an-address")).has_value());
    EXPECT_EQ(StaffFormDialog::optionalText(QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(StaffFormDialog::optionalText(QStringLiteral(" City Clinic ")), QStringLiteral("City Clinic"));
}

Doctor drMalik()
{
    Doctor doctor;
    doctor.id = QStringLiteral("d-1");
    doctor.name = QStringLiteral("Dr. Sara Malik");
    doctor.clinicName = QStringLiteral("City Clinic");
    doctor.phoneNumber = QStringLiteral("0300-1234567");
    doctor.qualifications = QStringLiteral("MBBS");
    doctor.signaturePath = QStringLiteral("/branding/doctor_d-1.png");
    doctor.createdAt = QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC);
    return doctor;
}

class StaffFormDialogTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        container.overrideWithValue<DoctorRepository>(doctorRepositoryProvider, doctors);
        container.overrideWithValue<TechnicianRepository>(technicianRepositoryProvider, technicians);
        recordAuditInto(container, std::make_shared<RecordingAuditRepository>());
        host = std::make_unique<NavigatorWindow>(QSize(900, 900));
    }
    void TearDown() override
    {
        host.reset();
        UiTest::TearDown();
    }

    // A doctor being edited is one the registry holds.
    DoctorFormDialog *openDoctor(std::optional<Doctor> doctor = std::nullopt)
    {
        if (doctor && std::none_of(doctors->stored.begin(), doctors->stored.end(), [&](const Doctor &d) {
                return d.id == doctor->id;
            }))
            doctors->stored.append(*doctor);
        answer = detail::startTask(showDoctorFormDialog(container, host->home(), std::move(doctor)));
        return dynamic_cast<DoctorFormDialog *>(host->navigator()->topScreen());
    }
    TechnicianFormDialog *openTechnician()
    {
        answer = detail::startTask(showTechnicianFormDialog(container, host->home()));
        return dynamic_cast<TechnicianFormDialog *>(host->navigator()->topScreen());
    }

    static void type(AppTextField *field, const QString &text)
    {
        field->editor()->clear();
        QTest::keyClicks(field->editor(), text);
    }
    bool closed()
    {
        return processEventsUntil([this] { return answer->done; });
    }

    AppContainer container;
    std::shared_ptr<FakeDoctors> doctors = std::make_shared<FakeDoctors>();
    std::shared_ptr<FakeTechnicians> technicians = std::make_shared<FakeTechnicians>();
    std::unique_ptr<NavigatorWindow> host;
    std::shared_ptr<detail::TaskOutcome<std::optional<bool>>> answer;
};

TEST_F(StaffFormDialogTest, AddingADoctorSavesTheTrimmedEntriesAndClosesWithTrue)
{
    DoctorFormDialog *form = openDoctor();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("Add Doctor"));
    EXPECT_EQ(form->saveButton()->label(), QStringLiteral("Save Doctor"));
    EXPECT_FALSE(form->signatureField()->showsBox()) << "nothing on file";
    type(form->nameField(), QStringLiteral("  Dr. Ali  "));
    type(form->clinicField(), QStringLiteral("   "));
    type(form->phoneField(), QStringLiteral(" (0300) 123-4567 "));
    type(form->designationField(), QStringLiteral(" Consultant "));
    form->saveButton()->click();

    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take(), std::optional<bool>(true));
    ASSERT_EQ(doctors->saved.size(), 1);
    const DoctorFormData &data = doctors->saved[0];
    EXPECT_EQ(data.name, QStringLiteral("Dr. Ali"));
    EXPECT_EQ(data.clinicName, std::nullopt);
    EXPECT_EQ(data.phoneNumber, QStringLiteral("(0300) 123-4567")) << "separators stay";
    EXPECT_EQ(data.designation, QStringLiteral("Consultant"));
    EXPECT_EQ(data.qualifications, std::nullopt);
    EXPECT_EQ(data.signatureBytes, std::nullopt);
    EXPECT_FALSE(data.removeSignature);
    const auto &list = container.read(doctorsControllerProvider)->state();
    ASSERT_TRUE(list.hasValue());
    EXPECT_EQ(list.value().size(), 1);
}

// The form is taller than the dialog may be; only the fields scroll, and the title with its close
// button and the save button stay in view at the opening size and on larger screens.
TEST_F(StaffFormDialogTest, TheTitleAndTheSaveButtonStayInViewAtEveryWindowSize)
{
    const auto fullyShown = [](QWidget *widget) {
        return widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
    };
    for (const QSize size : {QSize(1280, 720), QSize(1440, 900), QSize(1920, 1080)}) {
        for (const bool doctor : {true, false}) {
            SCOPED_TRACE(QStringLiteral("%1x%2 %3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(doctor ? QStringLiteral("doctor") : QStringLiteral("technician"))
                             .toStdString());
            host = std::make_unique<NavigatorWindow>(size);
            StaffFormDialog *form = doctor ? static_cast<StaffFormDialog *>(openDoctor())
                                           : static_cast<StaffFormDialog *>(openTechnician());
            ASSERT_NE(form, nullptr);
            ASSERT_TRUE(processEventsUntil([&] { return form->isVisible() && form->height() > 0; }));
            QCoreApplication::processEvents();
            EXPECT_TRUE(fullyShown(form->saveButton()));
            EXPECT_TRUE(fullyShown(form->findChild<QWidget *>(QStringLiteral("close"))));
            EXPECT_LE(form->mapTo(form->window(), QPoint(0, form->height())).y(), size.height());
            host.reset();
        }
    }
}

TEST_F(StaffFormDialogTest, NamesAndPhonesAreCheckedBeforeAnythingIsSaved)
{
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"empty name", "   ", "Doctor name is required"},
        {"one character after trimming", "  A ", "Doctor name must be at least 2 characters"},
    };
    for (const auto &[name, text, message] : cases) {
        SCOPED_TRACE(name);
        DoctorFormDialog *form = openDoctor();
        ASSERT_NE(form, nullptr);
        type(form->nameField(), QString::fromLatin1(text));
        form->saveButton()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(form->nameField()->errorText(), QString::fromLatin1(message));
        EXPECT_FALSE(answer->done);
        form->closeButton()->click();
        ASSERT_TRUE(closed());
        EXPECT_EQ(answer->take(), std::optional<bool>(false));
    }

    TechnicianFormDialog *form = openTechnician();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("Add Technician"));
    EXPECT_EQ(form->saveButton()->label(), QStringLiteral("Save Technician"));
    type(form->nameField(), QStringLiteral("Ahmed"));
    type(form->phoneField(), QStringLiteral("   "));
    form->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->phoneField()->errorText(), QStringLiteral("Phone number is required"));
    EXPECT_TRUE(technicians->saved.isEmpty());
    EXPECT_TRUE(doctors->saved.isEmpty());
}

TEST_F(StaffFormDialogTest, EditingShowsTheDoctorAndKeepsOrRemovesTheSignature)
{
    DoctorFormDialog *form = openDoctor(drMalik());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->objectName(), QStringLiteral("Edit Doctor"));
    EXPECT_EQ(form->saveButton()->label(), QStringLiteral("Save Changes"));
    EXPECT_EQ(form->clinicField()->text(), QStringLiteral("City Clinic"));
    EXPECT_EQ(form->designationField()->text(), QString());
    EXPECT_TRUE(form->signatureField()->showsBox()) << "the stored signature is on file";
    form->saveButton()->click();
    ASSERT_TRUE(closed());
    ASSERT_EQ(doctors->saved.size(), 1);
    EXPECT_EQ(doctors->saved[0].signatureBytes, std::nullopt) << "untouched: the stored one stays";
    EXPECT_FALSE(doctors->saved[0].removeSignature);
    EXPECT_EQ(doctors->saved[0].qualifications, QStringLiteral("MBBS"));

    // Remove, then save: no signature.
    form = openDoctor(drMalik());
    ASSERT_NE(form, nullptr);
    AppButton *remove = nullptr;
    for (AppButton *button : form->signatureField()->findChildren<AppButton *>())
        if (button->text() == QStringLiteral("Remove"))
            remove = button;
    ASSERT_NE(remove, nullptr);
    remove->click();
    EXPECT_FALSE(form->signatureField()->showsBox()) << "Add Signature again";
    form->saveButton()->click();
    ASSERT_TRUE(closed());
    ASSERT_EQ(doctors->saved.size(), 2);
    EXPECT_TRUE(doctors->saved[1].removeSignature);
    EXPECT_EQ(doctors->saved[1].signatureBytes, std::nullopt);
}

TEST_F(StaffFormDialogTest, AFailedSaveKeepsTheEntriesAndSaysWhy)
{
    doctors->fail = true;
    DoctorFormDialog *form = openDoctor();
    ASSERT_NE(form, nullptr);
    type(form->nameField(), QStringLiteral("Dr. Ali"));
    form->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([form] { return form->errorMessage().has_value(); }));
    EXPECT_EQ(form->errorMessage(), kDoctorFailures.add);
    EXPECT_FALSE(answer->done);
    EXPECT_FALSE(form->isSaving());
    EXPECT_TRUE(form->nameField()->isEnabled());
    EXPECT_TRUE(form->closeButton()->isEnabled());
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Dr. Ali"));
    EXPECT_TRUE(container.read(doctorsControllerProvider)->state().value().isEmpty()) << "the list is untouched";

    // A second try that works closes with true.
    doctors->fail = false;
    form->saveButton()->click();
    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take(), std::optional<bool>(true));
}

TEST_F(StaffFormDialogTest, ATechnicianKeepsThePhoneAsTypedAndAnEmptyEmailAsNone)
{
    TechnicianFormDialog *form = openTechnician();
    ASSERT_NE(form, nullptr);
    type(form->nameField(), QStringLiteral(" Ahmed Raza "));
    type(form->phoneField(), QStringLiteral(" 0300-123 4567 "));
    type(form->emailField(), QStringLiteral("  "));
    type(form->designationField(), QStringLiteral("Lab Technician"));
    form->saveButton()->click();
    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take(), std::optional<bool>(true));
    ASSERT_EQ(technicians->saved.size(), 1);
    const TechnicianFormData &data = technicians->saved[0];
    EXPECT_EQ(data.name, QStringLiteral("Ahmed Raza"));
    EXPECT_EQ(data.phoneNumber, QStringLiteral("0300-123 4567"));
    EXPECT_EQ(data.email, std::nullopt);
    EXPECT_EQ(data.designation, QStringLiteral("Lab Technician"));
    EXPECT_FALSE(data.removeSignature);
}

TEST_F(StaffFormDialogTest, ASaveStillRunningWhenTheDialogIsDismissedFinishesQuietly)
{
    doctors->stored.clear();
    auto list = container.read(doctorsControllerProvider);
    ASSERT_TRUE(processEventsUntil([&list] { return list->state().hasValue(); }));
    doctors->saveGate.emplace();
    DoctorFormDialog *form = openDoctor();
    ASSERT_NE(form, nullptr);
    type(form->nameField(), QStringLiteral("Dr. Ali"));
    form->saveButton()->click();
    ASSERT_TRUE(form->isSaving());
    QTest::keyClick(host->navigator()->topScreen(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take(), std::nullopt) << "dismissed";
    doctors->saveGate->setValue();
    ASSERT_TRUE(processEventsUntil([&list] { return list->state().value().size() == 1; }));
    EXPECT_EQ(list->state().value()[0].name, QStringLiteral("Dr. Ali"));
}

AppButton *buttonLabelled(QWidget *parent, const QString &label)
{
    for (AppButton *button : parent->findChildren<AppButton *>()) {
        if (button->text() == label && button->isVisible())
            return button;
    }
    return nullptr;
}

TEST_F(StaffFormDialogTest, APickedSignatureIsSavedAndARemovedOneIsDropped)
{
    ScriptedFilePicker picker;
    const QByteArray png = plainImage(QSize(40, 20), "PNG", Qt::black);
    picker.path = picker.filePath(QStringLiteral("Signature.png"));
    {
        QFile file(*picker.path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
    }

    // A technician without a signature gets the picked picture.
    TechnicianFormDialog *technicianForm = openTechnician();
    ASSERT_NE(technicianForm, nullptr);
    type(technicianForm->nameField(), QStringLiteral("Ahmed Raza"));
    type(technicianForm->phoneField(), QStringLiteral("0300 1234567"));
    AppButton *add = buttonLabelled(technicianForm->signatureField(), QStringLiteral("Add Signature"));
    ASSERT_NE(add, nullptr);
    add->click();
    ASSERT_TRUE(processEventsUntil([technicianForm] { return technicianForm->pickedSignature().has_value(); }))
        << floatingMessage(host->navigator()).toStdString();
    EXPECT_EQ(picker.opened, 1);
    EXPECT_EQ(*technicianForm->pickedSignature(), png);
    EXPECT_EQ(technicianForm->signatureField()->statusText(), QStringLiteral("New signature selected"));
    technicianForm->saveButton()->click();
    ASSERT_TRUE(closed());
    ASSERT_EQ(technicians->saved.size(), 1);
    EXPECT_EQ(technicians->saved[0].signatureBytes, png);
    EXPECT_FALSE(technicians->saved[0].removeSignature);

    // A doctor with one on file: a new picture replaces it, then removing drops both.
    DoctorFormDialog *form = openDoctor(drMalik());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->signatureField()->statusText(), QStringLiteral("Signature on file"));
    AppButton *replace = buttonLabelled(form->signatureField(), QStringLiteral("Replace"));
    ASSERT_NE(replace, nullptr);
    replace->click();
    ASSERT_TRUE(processEventsUntil([form] { return form->pickedSignature().has_value(); }))
        << floatingMessage(host->navigator()).toStdString();
    EXPECT_FALSE(form->removesSignature());
    AppButton *remove = buttonLabelled(form->signatureField(), QStringLiteral("Remove"));
    ASSERT_NE(remove, nullptr);
    remove->click();
    EXPECT_FALSE(form->pickedSignature().has_value());
    EXPECT_TRUE(form->removesSignature());
    EXPECT_FALSE(form->signatureField()->showsBox());
    form->saveButton()->click();
    ASSERT_TRUE(closed());
    ASSERT_EQ(doctors->saved.size(), 1);
    EXPECT_EQ(doctors->saved[0].signatureBytes, std::nullopt);
    EXPECT_TRUE(doctors->saved[0].removeSignature);

    // A cancelled pick changes nothing.
    picker.path.reset();
    form = openDoctor(drMalik());
    ASSERT_NE(form, nullptr);
    buttonLabelled(form->signatureField(), QStringLiteral("Replace"))->click();
    ASSERT_TRUE(processEventsUntil([&picker] { return picker.opened == 3; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->pickedSignature().has_value());
    EXPECT_EQ(form->signatureField()->statusText(), QStringLiteral("Signature on file"));
}

} // namespace
} // namespace quorvel::test
