// The doctor and technician choosers: which rows a query shows and when it offers a new entry,
// the doctor stored by its typed name, the technician's inline form and its checks, failures
// that keep the sheet open, and a sheet closed while an add runs.

#include "core/widgets/app_button.h"
#include "core/widgets/primary_button.h"
#include "features/doctors/presentation/doctor_select_field.h"
#include "features/technicians/presentation/technician_select_field.h"
#include "support/fake_staff_repositories.h"
#include "support/recording_audit.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QLineEdit>
#include <QListView>
#include <QTest>

namespace quorvel::test {
namespace {

TEST(StaffResults, AQueryIsTrimmedMatchesPartsOfNamesAndOffersANameNobodyHas)
{
    const QStringList names {"Dr. Hina Raza", "Dr. Omar Farooq", "Dr. Razia Khan"};
    struct Case
    {
        const char *what;
        QStringList names;
        const char *query;
        QList<int> shown;
        bool offersAdd;
        bool empty;
        const char *trimmed;
    };
    const Case cases[] = {
        {"empty query: everybody, no add row", names, "", {0, 1, 2}, false, false, ""},
        {"blanks count as empty", names, "   ", {0, 1, 2}, false, false, ""},
        {"a part of names: those, and the add row", names, " raz ", {0, 2}, true, false, "raz"},
        {"a whole name in other case and blanks: no add row", names, "  DR. HINA RAZA ", {0}, false, false,
            "DR. HINA RAZA"},
        {"nobody: only the add row", names, "Zafar", {}, true, false, "Zafar"},
        {"only the name is searched", names, "Khan Clinic", {}, true, false, "Khan Clinic"},
        {"empty registry, empty query: the panel", {}, " ", {}, false, true, ""},
        {"empty registry, any text: the add row", {}, "a", {}, true, false, "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const StaffResults results = StaffResults::of(c.names, QString::fromUtf8(c.query));
        EXPECT_EQ(results.shown, c.shown);
        EXPECT_EQ(results.offersAdd, c.offersAdd);
        EXPECT_EQ(results.emptyRegistry, c.empty);
        EXPECT_EQ(results.trimmedQuery, QString::fromUtf8(c.trimmed));
    }
}

Doctor doctorNamed(const char *id, const char *name)
{
    Doctor doctor;
    doctor.id = QString::fromLatin1(id);
    doctor.name = QString::fromLatin1(name);
    return doctor;
}

Technician technicianNamed(const char *id, const char *name, std::optional<QString> phone)
{
    Technician technician;
    technician.id = QString::fromLatin1(id);
    technician.name = QString::fromLatin1(name);
    technician.phoneNumber = std::move(phone);
    return technician;
}

class StaffSelectFieldTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        container.overrideWithValue<DoctorRepository>(doctorRepositoryProvider, doctors);
        container.overrideWithValue<TechnicianRepository>(technicianRepositoryProvider, technicians);
        recordAuditInto(container, audit);
        doctors->stored = {doctorNamed("d-1", "Dr. Hina Raza"), doctorNamed("d-2", "Dr. Omar Farooq")};
        technicians->stored = {technicianNamed("t-1", "Ahmed Raza", QStringLiteral("0300-1112223")),
            technicianNamed("t-2", "Fatima Noor", QStringLiteral("  "))};
        host = &openWindow(QSize(900, 800));
        doctorField = new DoctorSelectField(
            container, [this](const std::optional<Doctor> &doctor) { doctorChanges.append(doctor); }, host->home());
        technicianField = new TechnicianSelectField(
            container, [this](const std::optional<Technician> &technician) { technicianChanges.append(technician); },
            host->home());
        technicianField->move(0, 100);
        doctorField->resize(400, doctorField->sizeHint().height());
        technicianField->resize(400, technicianField->sizeHint().height());
        doctorField->show();
        technicianField->show();
    }
    void TearDown() override
    {
        closeWindow();
        UiTest::TearDown();
    }

    template<typename Sheet>
    Sheet *openedBy(StaffSelectBox *field)
    {
        QTest::mouseClick(field->box(), Qt::LeftButton);
        if (!processEventsUntil([this] { return host->navigator()->topKind() == RouteKind::BottomSheet; }))
            return nullptr;
        auto *sheet = host->navigator()->topScreen()->findChild<Sheet *>();
        if (sheet)
            processEventsUntil([sheet] { return sheet->area() != StaffPickerSheet::Area::loading; });
        return sheet;
    }
    bool sheetClosed()
    {
        return processEventsUntil([this] { return host->navigator()->topKind() != RouteKind::BottomSheet; });
    }
    void dismiss() { QTest::keyClick(host->navigator()->topScreen(), Qt::Key_Escape); }
    static void type(QLineEdit *editor, const QString &text)
    {
        editor->clear();
        QTest::keyClicks(editor, text);
    }

    AppContainer container;
    std::shared_ptr<FakeDoctors> doctors = std::make_shared<FakeDoctors>();
    std::shared_ptr<FakeTechnicians> technicians = std::make_shared<FakeTechnicians>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    NavigatorWindow *host = nullptr;
    DoctorSelectField *doctorField = nullptr;
    TechnicianSelectField *technicianField = nullptr;
    QList<std::optional<Doctor>> doctorChanges;
    QList<std::optional<Technician>> technicianChanges;
};

TEST_F(StaffSelectFieldTest, TheFieldShowsTheChoiceClearsItAndOpensOnlyWhileEnabled)
{
    EXPECT_EQ(doctorField->shownText(), QStringLiteral("Search & select a doctor"));
    EXPECT_FALSE(doctorField->showsClearButton());
    doctorField->setSelected(doctorNamed("d-1", "Dr. Hina Raza"));
    EXPECT_EQ(doctorField->shownText(), QStringLiteral("Dr. Hina Raza"));
    ASSERT_TRUE(doctorField->showsClearButton());

    doctorField->clearButton()->click();
    ASSERT_EQ(doctorChanges.size(), 1);
    EXPECT_EQ(doctorChanges[0], std::nullopt);
    EXPECT_EQ(host->navigator()->topKind(), RouteKind::Page) << "clearing does not open the sheet";

    doctorField->setEnabled(false);
    EXPECT_FALSE(doctorField->showsClearButton()) << "the chevron instead";
    QTest::mouseClick(doctorField->box(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(host->navigator()->topKind(), RouteKind::Page);
    EXPECT_EQ(doctorChanges.size(), 1);

    doctorField->setEnabled(true);
    auto *sheet = openedBy<DoctorPickerSheet>(doctorField);
    ASSERT_NE(sheet, nullptr);
    dismiss();
    ASSERT_TRUE(sheetClosed());
    EXPECT_EQ(doctorChanges.size(), 1) << "a dismissal leaves the owner alone";
}

TEST_F(StaffSelectFieldTest, ASheetTakesTheHeightItNeedsUpToItsShareOfTheWindow)
{
    const int window = host->navigator()->height();
    auto *shortSheet = openedBy<DoctorPickerSheet>(doctorField);
    ASSERT_NE(shortSheet, nullptr);
    const int shortHeight = host->navigator()->topScreen()->height();
    EXPECT_GT(shortHeight, 200);
    EXPECT_LT(shortHeight, window / 2) << "two doctors need little room";
    dismiss();
    ASSERT_TRUE(sheetClosed());

    for (int i = 0; i < 40; ++i)
        doctors->stored.append(doctorNamed(qPrintable(QStringLiteral("x-%1").arg(i)), "Dr. Many"));
    technicians->stored = {};
    for (int i = 0; i < 40; ++i)
        technicians->stored.append(technicianNamed(qPrintable(QStringLiteral("x-%1").arg(i)), "Many", {}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(processEventsUntil([this] { return !container.isBuilt(doctorsControllerProvider); }))
        << "the closed sheet let go of the list";
    ASSERT_NE(openedBy<DoctorPickerSheet>(doctorField), nullptr);
    EXPECT_EQ(host->navigator()->topScreen()->height(), int(window * 0.75));
    dismiss();
    ASSERT_TRUE(sheetClosed());
    ASSERT_NE(openedBy<TechnicianPickerSheet>(technicianField), nullptr);
    EXPECT_EQ(host->navigator()->topScreen()->height(), int(window * 0.80));
}

TEST_F(StaffSelectFieldTest, TappingADoctorHandsItToTheOwner)
{
    auto *sheet = openedBy<DoctorPickerSheet>(doctorField);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), QStringLiteral("Select Doctor"));
    EXPECT_TRUE(sheet->searchEditor()->placeholderText().startsWith(QStringLiteral("Search doctors, e.g. \"")));
    EXPECT_EQ(sheet->rowTexts(), (QStringList {"Dr. Hina Raza", "Dr. Omar Farooq"}));
    sheet->tapRow(1);
    ASSERT_TRUE(sheetClosed());
    ASSERT_EQ(doctorChanges.size(), 1);
    EXPECT_EQ(doctorChanges[0]->id, QStringLiteral("d-2"));
}

TEST_F(StaffSelectFieldTest, ANewDoctorIsStoredByTheTrimmedNameAloneAndChosen)
{
    auto *sheet = openedBy<DoctorPickerSheet>(doctorField);
    ASSERT_NE(sheet, nullptr);
    type(sheet->searchEditor(), QStringLiteral("  raza  "));
    EXPECT_EQ(sheet->rowTexts(), (QStringList {"Dr. Hina Raza", "Add \"raza\" as new doctor"}));
    type(sheet->searchEditor(), QStringLiteral("  Dr. Zafar Iqbal "));
    ASSERT_EQ(sheet->rowTexts(), (QStringList {"Add \"Dr. Zafar Iqbal\" as new doctor"}));
    sheet->tapAddRow();
    ASSERT_TRUE(sheetClosed());

    ASSERT_EQ(doctors->saved.size(), 1);
    const DoctorFormData &data = doctors->saved[0];
    EXPECT_EQ(data.name, QStringLiteral("Dr. Zafar Iqbal"));
    EXPECT_EQ(data.clinicName, std::nullopt);
    EXPECT_EQ(data.phoneNumber, std::nullopt);
    EXPECT_EQ(data.signatureBytes, std::nullopt);
    EXPECT_FALSE(data.removeSignature);
    ASSERT_EQ(doctorChanges.size(), 1);
    EXPECT_EQ(doctorChanges[0]->id, QStringLiteral("new-1"));
    ASSERT_TRUE(processEventsUntil([this] { return audit->actions.size() == 1; }));
    EXPECT_EQ(audit->actions[0].action, QStringLiteral("doctor.created"));
}

TEST_F(StaffSelectFieldTest, AFailedAddSaysWhyUnderTheSearchAndCanBeTriedAgain)
{
    doctors->fail = true;
    auto *sheet = openedBy<DoctorPickerSheet>(doctorField);
    ASSERT_NE(sheet, nullptr);
    type(sheet->searchEditor(), QStringLiteral("Dr. Zafar"));
    sheet->tapAddRow();
    ASSERT_TRUE(processEventsUntil([sheet] { return sheet->addError().has_value(); }));
    EXPECT_EQ(sheet->addError(), kDoctorFailures.add) << "the repository's own sentence";
    EXPECT_FALSE(sheet->isAdding());
    EXPECT_EQ(sheet->query(), QStringLiteral("Dr. Zafar"));
    EXPECT_EQ(host->navigator()->topKind(), RouteKind::BottomSheet);
    EXPECT_TRUE(doctorChanges.isEmpty());

    doctors->fail = false;
    sheet->tapAddRow();
    ASSERT_TRUE(sheetClosed());
    ASSERT_EQ(doctorChanges.size(), 1);
    EXPECT_EQ(doctorChanges[0]->name, QStringLiteral("Dr. Zafar"));
}

TEST_F(StaffSelectFieldTest, ASheetClosedWhileADoctorIsAddedDoesNothingMore)
{
    struct Case
    {
        const char *what;
        bool pickInstead; // closed by a pick from the list rather than dismissed
        const char *query;
    };
    for (const Case &c : {Case {"dismissed", false, "Omar"}, Case {"another doctor picked", true, "Hina"}}) {
        SCOPED_TRACE(c.what);
        doctorChanges.clear();
        doctors->saveGate.emplace();
        auto *sheet = openedBy<DoctorPickerSheet>(doctorField);
        ASSERT_NE(sheet, nullptr);
        // The query partly matches a doctor, so the add row comes second.
        type(sheet->searchEditor(), QString::fromLatin1(c.query));
        // The sheet's own list: the add goes on in it after the sheet has gone.
        auto list = container.read(doctorsControllerProvider);
        const qsizetype before = list->state().value().size();
        sheet->tapAddRow();
        ASSERT_TRUE(sheet->isAdding());
        sheet->tapAddRow();
        EXPECT_EQ(doctors->saved.size(), c.pickInstead ? 2 : 1) << "one add at a time";
        if (c.pickInstead)
            sheet->tapRow(0);
        else
            dismiss();
        ASSERT_TRUE(sheetClosed());
        doctors->saveGate->setValue();
        ASSERT_TRUE(processEventsUntil([&] { return list->state().value().size() == before + 1; }))
            << "the doctor stays stored";
        QCoreApplication::processEvents();
        ASSERT_EQ(doctorChanges.size(), c.pickInstead ? 1 : 0) << "only the pick reaches the owner";
        if (c.pickInstead) {
            EXPECT_EQ(doctorChanges[0]->id, QStringLiteral("d-1"));
        }
        EXPECT_EQ(host->navigator()->topKind(), RouteKind::Page);
    }
}

TEST_F(StaffSelectFieldTest, AnEmptyRegistryShowsItsPanelUntilANameIsTyped)
{
    doctors->stored.clear();
    auto *sheet = openedBy<DoctorPickerSheet>(doctorField);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->area(), StaffPickerSheet::Area::empty);
    type(sheet->searchEditor(), QStringLiteral("   "));
    EXPECT_EQ(sheet->area(), StaffPickerSheet::Area::empty);
    type(sheet->searchEditor(), QStringLiteral(" Dr. A "));
    EXPECT_EQ(sheet->area(), StaffPickerSheet::Area::list);
    EXPECT_EQ(sheet->rowTexts(), (QStringList {"Add \"Dr. A\" as new doctor"}));
}

TEST_F(StaffSelectFieldTest, AFailedLoadShowsTheRegistrysSentence)
{
    doctors->failLoad = true;
    technicians->failLoad = true;
    auto *doctorSheet = openedBy<DoctorPickerSheet>(doctorField);
    ASSERT_NE(doctorSheet, nullptr);
    EXPECT_EQ(doctorSheet->failureText(), kDoctorFailures.load);
    type(doctorSheet->searchEditor(), QStringLiteral("x"));
    EXPECT_EQ(doctorSheet->area(), StaffPickerSheet::Area::failure) << "nothing to filter";
    dismiss();
    ASSERT_TRUE(sheetClosed());
    auto *technicianSheet = openedBy<TechnicianPickerSheet>(technicianField);
    ASSERT_NE(technicianSheet, nullptr);
    EXPECT_EQ(technicianSheet->failureText(), kTechnicianFailures.load);
}

TEST_F(StaffSelectFieldTest, TheTechnicianFormStartsFromTheQueryAndCancelKeepsTheSearch)
{
    auto *sheet = openedBy<TechnicianPickerSheet>(technicianField);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), QStringLiteral("Select Technician"));
    const QModelIndex first = sheet->listView()->model()->index(0, 0);
    EXPECT_EQ(first.data(Qt::UserRole + 2).toString(), QStringLiteral("0300-1112223")) << "the phone under the name";
    EXPECT_EQ(sheet->listView()->model()->index(1, 0).data(Qt::UserRole + 2).toString(), QString())
        << "a blank phone shows nothing";

    type(sheet->searchEditor(), QStringLiteral("  Bushra "));
    sheet->tapAddRow();
    ASSERT_TRUE(sheet->isAddingNew());
    EXPECT_EQ(sheet->title(), QStringLiteral("Add Technician"));
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Bushra"));
    EXPECT_EQ(sheet->phoneField()->text(), QString());
    type(sheet->phoneField()->editor(), QStringLiteral("0301"));
    type(sheet->nameField()->editor(), QStringLiteral("Bushra K"));

    sheet->cancelButton()->click();
    EXPECT_FALSE(sheet->isAddingNew());
    EXPECT_EQ(sheet->title(), QStringLiteral("Select Technician"));
    EXPECT_EQ(sheet->query(), QStringLiteral("  Bushra ")) << "the search is left as it was";

    type(sheet->searchEditor(), QStringLiteral("Nadia  "));
    sheet->tapAddRow();
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Nadia")) << "the current trimmed query";
    EXPECT_EQ(sheet->phoneField()->text(), QString()) << "emptied again";
    EXPECT_TRUE(technicians->saved.isEmpty());
}

TEST_F(StaffSelectFieldTest, TheTechnicianFormChecksNameAndPhoneBeforeSaving)
{
    const QString invalid = QStringLiteral("Enter a valid mobile number (7-15 digits, optional +)");
    struct Case
    {
        const char *name;
        const char *phone;
        const char *nameError;
        QString phoneError;
    };
    const Case cases[] = {
        {"  ", "0300 1234567", "Technician name is required", {}},
        {" A ", "0300 1234567", "Technician name must be at least 2 characters", {}},
        {"Bushra", "   ", "", QStringLiteral("Phone number is required")},
        {"Bushra", "12345", "", invalid},
        {"Bushra", "0300-12a4567", "", invalid},
    };
    auto *sheet = openedBy<TechnicianPickerSheet>(technicianField);
    ASSERT_NE(sheet, nullptr);
    type(sheet->searchEditor(), QStringLiteral("Bushra"));
    sheet->tapAddRow();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.phone);
        type(sheet->nameField()->editor(), QString::fromLatin1(c.name));
        type(sheet->phoneField()->editor(), QString::fromLatin1(c.phone));
        sheet->saveButton()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet->nameField()->errorText(), QString::fromLatin1(c.nameError));
        EXPECT_EQ(sheet->phoneField()->errorText(), c.phoneError);
        EXPECT_FALSE(sheet->isSaving());
    }
    EXPECT_TRUE(technicians->saved.isEmpty()) << "an invalid form is never sent";

    // Eleven digits with brackets, blanks and a dash pass, and are stored as typed (trimmed).
    type(sheet->nameField()->editor(), QStringLiteral("  Bushra Khan "));
    type(sheet->phoneField()->editor(), QStringLiteral(" (0300) 123-4567 "));
    sheet->saveButton()->click();
    ASSERT_TRUE(sheetClosed());
    ASSERT_EQ(technicians->saved.size(), 1);
    EXPECT_EQ(technicians->saved[0].name, QStringLiteral("Bushra Khan"));
    EXPECT_EQ(technicians->saved[0].phoneNumber, QStringLiteral("(0300) 123-4567"));
    EXPECT_EQ(technicians->saved[0].email, std::nullopt);
    EXPECT_EQ(technicians->saved[0].designation, std::nullopt);
    EXPECT_FALSE(technicians->saved[0].removeSignature);
    ASSERT_EQ(technicianChanges.size(), 1);
    EXPECT_EQ(technicianChanges[0]->id, QStringLiteral("new-1"));
}

TEST_F(StaffSelectFieldTest, AFailedTechnicianSaveKeepsTheFormAndSaysWhy)
{
    technicians->fail = true;
    auto *sheet = openedBy<TechnicianPickerSheet>(technicianField);
    ASSERT_NE(sheet, nullptr);
    type(sheet->searchEditor(), QStringLiteral("Bushra"));
    sheet->tapAddRow();
    type(sheet->phoneField()->editor(), QStringLiteral("03001234567"));
    sheet->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([sheet] { return sheet->errorMessage().has_value(); }));
    EXPECT_EQ(sheet->errorMessage(), kTechnicianFailures.add);
    EXPECT_FALSE(sheet->isSaving());
    EXPECT_TRUE(sheet->nameField()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Bushra"));
    EXPECT_EQ(sheet->phoneField()->text(), QStringLiteral("03001234567"));
    EXPECT_TRUE(technicianChanges.isEmpty());
}

TEST_F(StaffSelectFieldTest, ATechnicianStoredAfterTheSheetWasDismissedIsNotChosen)
{
    technicians->saveGate.emplace();
    auto *sheet = openedBy<TechnicianPickerSheet>(technicianField);
    ASSERT_NE(sheet, nullptr);
    type(sheet->searchEditor(), QStringLiteral("Bushra"));
    sheet->tapAddRow();
    type(sheet->phoneField()->editor(), QStringLiteral("03001234567"));
    sheet->saveButton()->click();
    ASSERT_TRUE(sheet->isSaving());
    auto list = container.read(techniciansControllerProvider);
    const qsizetype before = list->state().value().size();
    EXPECT_FALSE(sheet->nameField()->isEnabled());
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    EXPECT_TRUE(sheet->saveButton()->isLoading());
    dismiss();
    ASSERT_TRUE(sheetClosed());
    technicians->saveGate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return list->state().value().size() == before + 1; }))
        << "stored all the same";
    QCoreApplication::processEvents();
    EXPECT_TRUE(technicianChanges.isEmpty());
    EXPECT_EQ(host->navigator()->topKind(), RouteKind::Page);
}

} // namespace
} // namespace quorvel::test
