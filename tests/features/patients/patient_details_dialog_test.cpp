// The patient details dialog: what each line shows (and "—" for a missing value), the tests
// section's buttons, and where every control leads: result entry with its "Results saved.",
// history and billing, each opened on the screen under the dialog once the dialog has closed.

#include "core/widgets/app_button.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/row_actions.h"
#include "core/widgets/text_label.h"
#include "features/patients/presentation/patient_details_dialog.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/patients/presentation/patients_screen.h"
#include "features/patients/presentation/patients_table.h"
#include "support/recording_audit.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QLabel>
#include <QTest>

namespace quorvel::test {
namespace {

Patient patientWith(QStringList tests)
{
    Patient p;
    p.id = QStringLiteral("p-42");
    p.patientNumber = 42;
    p.fullName = QStringLiteral("Asha Verma");
    p.guardianName = QStringLiteral("Raj Verma");
    p.age = 34;
    p.gender = QStringLiteral("Female");
    p.mobileNumber = QStringLiteral("98450 11223");
    p.address = QStringLiteral("12 MG Road, Pune");
    p.doctorName = QStringLiteral("Dr. Sen");
    p.dateOfBirth = QDateTime(QDate(1992, 3, 7), QTime(0, 0), Qt::UTC);
    p.createdAt = QDateTime(QDate(2026, 3, 7), QTime(12, 5), Qt::LocalTime);
    p.selectedTests = std::move(tests);
    return p;
}

TEST(PatientDetailsText, MissingValuesAndTheDateForms)
{
    EXPECT_EQ(detailValue(std::nullopt), QStringLiteral("\u2014"));
    EXPECT_EQ(detailValue(QString()), QStringLiteral("\u2014"));
    EXPECT_EQ(detailValue(QStringLiteral(" x ")), QStringLiteral(" x ")) << "shown as stored";

    const std::pair<QTime, const char *> times[] {{QTime(0, 30), "Mar 8, 2024, 12:30 AM"},
        {QTime(12, 0), "Mar 8, 2024, 12:00 PM"}, {QTime(23, 5), "Mar 8, 2024, 11:05 PM"},
        {QTime(9, 7), "Mar 8, 2024, 9:07 AM"}};
    for (const auto &[time, text] : times) {
        SCOPED_TRACE(text);
        EXPECT_EQ(patientDateTimeText(QDateTime(QDate(2024, 3, 8), time, Qt::LocalTime)), QString::fromLatin1(text));
        // The same instant stored in UTC is shown in local time.
        EXPECT_EQ(
            patientDateTimeText(QDateTime(QDate(2024, 3, 8), time, Qt::LocalTime).toUTC()), QString::fromLatin1(text));
    }
    // A date of birth keeps its calendar date, whatever the local zone.
    EXPECT_EQ(patientDateText(QDateTime(QDate(2024, 3, 7), QTime(0, 0), Qt::UTC)), QStringLiteral("Mar 7, 2024"));
    EXPECT_EQ(patientDateText(QDateTime(QDate(2024, 12, 31), QTime(23, 59), Qt::OffsetFromUTC, 14 * 3600)),
        QStringLiteral("Dec 31, 2024"));
}

// Openers that record what they were asked; result entry waits until the test answers.
struct RecordingRoutes
{
    struct Call
    {
        QString what;
        QString patientId;
        QString testName;
        QWidget *context = nullptr;
        int dialogsOpen = 0; // dialogs on the stack when the opener ran
    };

    PatientRoutes routes(Navigator *navigator)
    {
        PatientRoutes r;
        r.resultEntry = [this, navigator](AppContainer &, QWidget *context, const Patient &p, const QString &test) {
            calls.append({QStringLiteral("result"), p.id, test, context, dialogs(navigator)});
            return wait();
        };
        r.multiTestResultEntry = [this, navigator](AppContainer &, QWidget *context, const Patient &p) {
            calls.append({QStringLiteral("results"), p.id, QString(), context, dialogs(navigator)});
            return wait();
        };
        r.history = [this, navigator](AppContainer &, QWidget *context, const Patient &p) {
            calls.append({QStringLiteral("history"), p.id, QString(), context, dialogs(navigator)});
        };
        r.billing = [this, navigator](AppContainer &, QWidget *context, const Patient &p) {
            calls.append({QStringLiteral("billing"), p.id, QString(), context, dialogs(navigator)});
        };
        return r;
    }

    static int dialogs(Navigator *navigator)
    {
        int n = 0;
        for (QWidget *screen : navigator->screens())
            n += qobject_cast<PatientDetailsDialog *>(screen) ? 1 : 0;
        return n;
    }

    QCoro::Task<RouteResult> wait()
    {
        Completion<RouteResult> waiting = entry;
        co_return co_await waiting;
    }

    QList<Call> calls;
    Completion<RouteResult> entry;
};

class PatientDetailsDialogTest : public UiFixture<AppSupportTest>
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        openWindow(QSize(1100, 800));
        screen = new QWidget;
        screen->setObjectName(QStringLiteral("patients"));
        navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
    }

    void TearDown() override
    {
        closeWindow();
        UiFixture::TearDown();
    }

    Navigator *navigator() const { return window()->navigator(); }

    PatientDetailsDialog *show(const Patient &patient)
    {
        showPatientDetailsDialog(container, screen, patient, recorder.routes(navigator()));
        return qobject_cast<PatientDetailsDialog *>(navigator()->topScreen());
    }

    bool dialogGone() const { return RecordingRoutes::dialogs(navigator()) == 0; }

    AppContainer container;
    QWidget *screen = nullptr;
    RecordingRoutes recorder;
};

// On a 1440×900 screen there is room for ordinary test names, beside the "Enter Result" button and
// in a list; a very long patient name is cut after two lines (whole in its tooltip) rather than
// stretching the header into a tall, narrow column.
TEST_F(PatientDetailsDialogTest, TestNamesShowWholeAndALongNameStaysTwoLinesHigh)
{
    window()->window()->resize(1440, 900);
    const QStringList oneTest {QStringLiteral("Glucose Profile (Fasting)")};
    const QStringList tests {QStringLiteral("Glucose Profile (Fasting)"), QStringLiteral("Complete Blood Count"),
        QStringLiteral("Liver Function Test")};
    for (const QStringList &list : {oneTest, tests}) {
        SCOPED_TRACE(list.join(QStringLiteral(", ")).toStdString());
        PatientDetailsDialog *dialog = show(patientWith(list));
        ASSERT_NE(dialog, nullptr);
        QCoreApplication::processEvents();
        const QList<ElidedLabel *> names = dialog->testsSection()->findChildren<ElidedLabel *>();
        ASSERT_EQ(names.size(), list.size());
        for (ElidedLabel *name : names)
            EXPECT_EQ(name->displayedText(), name->text());
        dialog->closeButton()->click();
        ASSERT_TRUE(processEventsUntil([this] { return dialogGone(); }));
    }

    Patient patient = patientWith({QStringLiteral("CBC")});
    patient.fullName = QStringLiteral("Sri Venkata Lakshmi Narasimha Subrahmanya Satyanarayana Murthy "
                                      "Chandrasekhara Ramakrishna Bhagavatula Seshagiri Rao");
    ASSERT_GE(patient.fullName.size(), 110);
    PatientDetailsDialog *dialog = show(patient);
    ASSERT_NE(dialog, nullptr);
    QCoreApplication::processEvents();
    QLabel *name = dialog->nameLabel();
    EXPECT_LE(name->height(), 2 * name->fontMetrics().lineSpacing() + 4) << name->text().toStdString();
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(name->toolTip(), patient.fullName);
    EXPECT_LE(dialog->width(), PatientDetailsDialog::kMaxWidth);
}

TEST_F(PatientDetailsDialogTest, ShowsEveryLineInOrderWithADashForWhatIsMissing)
{
    PatientDetailsDialog *dialog = show(patientWith({QStringLiteral("CBC")}));
    ASSERT_NE(dialog, nullptr);
    EXPECT_LE(dialog->width(), PatientDetailsDialog::kMaxWidth);
    EXPECT_EQ(dialog->nameLabel()->text(), QStringLiteral("Asha Verma"));
    EXPECT_EQ(dialog->displayIdLabel()->text(), QStringLiteral("PT-00042"));
    EXPECT_EQ(dialog->historyButton()->toolTip(), QStringLiteral("View History"));
    EXPECT_EQ(dialog->billingButton()->toolTip(), QStringLiteral("View Billing"));
    EXPECT_EQ(dialog->closeButton()->toolTip(), QString());

    QStringList labels;
    for (DetailRow *row : dialog->rows())
        labels.append(row->label());
    EXPECT_EQ(labels,
        (QStringList {
            "Father/Husband Name", "Age", "Gender", "Mobile", "Address", "Doctor", "Date of Birth", "Registered"}));
    EXPECT_EQ(dialog->valueOf("Age"), QStringLiteral("34"));
    EXPECT_EQ(dialog->valueOf("Doctor"), QStringLiteral("Dr. Sen"));
    EXPECT_EQ(dialog->valueOf("Date of Birth"), QStringLiteral("Mar 7, 1992"));
    EXPECT_EQ(dialog->valueOf("Registered"), QStringLiteral("Mar 7, 2026, 12:05 PM"));
    // The tests come between the doctor and the date of birth.
    auto *body = dialog->testsSection()->parentWidget()->layout();
    EXPECT_EQ(body->indexOf(dialog->testsSection()), body->indexOf(dialog->rows()[5]) + 2) << "after a 4-pixel gap";
    EXPECT_EQ(body->indexOf(dialog->rows()[6]), body->indexOf(dialog->testsSection()) + 1);

    dialog->closeButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return dialogGone(); }));
    EXPECT_TRUE(recorder.calls.isEmpty());

    // None and the empty text alike show the dash.
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty texts" : "none");
        Patient sparse = patientWith({});
        const std::optional<QString> missing = empty ? std::optional<QString>(QString()) : std::nullopt;
        sparse.guardianName = missing;
        sparse.mobileNumber = missing;
        sparse.address = missing;
        sparse.doctorName = missing;
        sparse.gender = QString();
        sparse.dateOfBirth.reset();
        sparse.age = 0;
        PatientDetailsDialog *few = show(sparse);
        ASSERT_NE(few, nullptr);
        for (const char *label :
            {"Father/Husband Name", "Gender", "Mobile", "Address", "Doctor", "Date of Birth", "Tests"})
            EXPECT_EQ(few->valueOf(QString::fromLatin1(label)), QStringLiteral("\u2014")) << label;
        EXPECT_EQ(few->valueOf("Age"), QStringLiteral("0"));
        EXPECT_EQ(few->testsSection()->enterResultButton(), nullptr);
        EXPECT_EQ(few->testsSection()->enterResultsButton(), nullptr);
        few->dismiss();
        ASSERT_TRUE(processEventsUntil([this] { return dialogGone(); }));
    }
}

TEST_F(PatientDetailsDialogTest, OneTestHasItsOwnButtonAndSeveralShareOne)
{
    PatientDetailsDialog *one = show(patientWith({QStringLiteral("Lipid Profile")}));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->testsSection()->shownTests(), QStringList {"Lipid Profile"});
    ASSERT_NE(one->testsSection()->enterResultButton(), nullptr);
    EXPECT_EQ(one->testsSection()->enterResultButton()->text(), QStringLiteral("Enter Result"));
    EXPECT_EQ(one->testsSection()->enterResultsButton(), nullptr);
    one->dismiss();
    ASSERT_TRUE(processEventsUntil([this] { return dialogGone(); }));

    PatientDetailsDialog *two = show(patientWith({QStringLiteral("LFT"), QStringLiteral("CBC")}));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->testsSection()->shownTests(), (QStringList {"LFT", "CBC"}));
    EXPECT_EQ(two->testsSection()->enterResultButton(), nullptr);
    ASSERT_NE(two->testsSection()->enterResultsButton(), nullptr);
    EXPECT_EQ(two->testsSection()->enterResultsButton()->text(), QStringLiteral("Enter Results"));
}

TEST_F(PatientDetailsDialogTest, ResultEntrySaysResultsSavedOnlyWhenItPopsWithTrue)
{
    struct Case
    {
        const char *name;
        QStringList tests;
        RouteResult popped;
        bool screenGone;
        QString message;
    };
    const Case cases[] {
        {"one test, saved", {"CBC"}, QVariant(true), false, TestsSection::kSavedMessage},
        {"several tests, saved", {"CBC", "ESR"}, QVariant(true), false, TestsSection::kSavedMessage},
        {"went back", {"CBC"}, std::nullopt, false, QString()},
        {"popped with false", {"CBC", "ESR"}, QVariant(false), false, QString()},
        {"truthy but not true", {"CBC"}, QVariant(1), false, QString()},
        {"screen gone meanwhile", {"CBC"}, QVariant(true), true, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder = RecordingRoutes();
        PatientDetailsDialog *dialog = show(patientWith(c.tests));
        ASSERT_NE(dialog, nullptr);
        const bool one = c.tests.size() == 1;
        AppButton *button
            = one ? dialog->testsSection()->enterResultButton() : dialog->testsSection()->enterResultsButton();
        ASSERT_NE(button, nullptr);
        button->click();

        ASSERT_EQ(recorder.calls.size(), 1);
        const RecordingRoutes::Call &call = recorder.calls[0];
        EXPECT_EQ(call.what, one ? QStringLiteral("result") : QStringLiteral("results"));
        EXPECT_EQ(call.patientId, QStringLiteral("p-42"));
        EXPECT_EQ(call.testName, one ? c.tests.first() : QString());
        EXPECT_EQ(call.context, screen) << "opened on the screen under the dialog";
        EXPECT_EQ(call.dialogsOpen, 0) << "the dialog closes first";

        QPointer<QWidget> opener = screen;
        if (c.screenGone) {
            // The patients screen leaves while result entry is open.
            auto *other = new QWidget;
            navigator()->pushAndRemoveAll(other, Transition::none());
            ASSERT_TRUE(processEventsUntil([&] { return !navigator()->isMounted(opener); }));
        }
        recorder.entry.setValue(c.popped);
        QCoreApplication::processEvents();
        EXPECT_EQ(floatingMessage(navigator()), c.message);
        navigator()->messenger()->hideCurrent();
        if (c.screenGone) {
            screen = new QWidget;
            navigator()->pushAndRemoveAll(screen, Transition::none());
        }
        ASSERT_TRUE(processEventsUntil([this] { return dialogGone() && !navigator()->messenger()->isShowing(); }));
    }
}

TEST_F(PatientDetailsDialogTest, HistoryAndBillingCloseTheDialogThenOpenForThePatient)
{
    for (const QString &what : {QStringLiteral("history"), QStringLiteral("billing")}) {
        SCOPED_TRACE(what.toStdString());
        recorder = RecordingRoutes();
        PatientDetailsDialog *dialog = show(patientWith({QStringLiteral("CBC")}));
        ASSERT_NE(dialog, nullptr);
        (what == QStringLiteral("history") ? dialog->historyButton() : dialog->billingButton())->click();
        ASSERT_EQ(recorder.calls.size(), 1);
        EXPECT_EQ(recorder.calls[0].what, what);
        EXPECT_EQ(recorder.calls[0].patientId, QStringLiteral("p-42"));
        EXPECT_EQ(recorder.calls[0].context, screen);
        EXPECT_EQ(recorder.calls[0].dialogsOpen, 0);
        ASSERT_TRUE(processEventsUntil([this] { return dialogGone(); }));
        EXPECT_EQ(navigator()->topScreen(), screen) << "nothing left over the patients screen";
    }
}

TEST_F(PatientDetailsDialogTest, AClickOutsideClosesIt)
{
    PatientDetailsDialog *dialog = show(patientWith({}));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(processEventsUntil([this] { return !navigator()->isTransitioning(); }));
    QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(processEventsUntil([this] { return dialogGone(); }));
    EXPECT_TRUE(recorder.calls.isEmpty());
}

class ListedPatients : public PatientRepository
{
public:
    QCoro::Task<QList<Patient>> getPatients() override
    {
        QList<Patient> copy = stored;
        co_return copy;
    }
    QCoro::Task<Patient> addPatient(CreatePatientRequest) override { throw PatientFailure(patient_failure::kAdd); }
    QCoro::Task<Patient> updatePatient(QString, CreatePatientRequest) override
    {
        throw PatientFailure(patient_failure::kUpdate);
    }
    QCoro::Task<> deletePatient(QString) override { co_return; }

    QList<Patient> stored;
};

TEST_F(PatientDetailsDialogTest, ThePatientsScreenViewShowsThatPatientsDetails)
{
    auto patients = std::make_shared<ListedPatients>();
    Patient other = patientWith({});
    other.id = QStringLiteral("p-7");
    other.patientNumber = 7;
    other.fullName = QStringLiteral("Ravi Kumar");
    patients->stored = {patientWith({QStringLiteral("CBC")}), other};
    container.overrideWithValue<PatientRepository>(patientRepositoryProvider, patients);
    recordAuditInto(container, std::make_shared<RecordingAuditRepository>());
    auto *registry = new PatientsScreen(container);
    navigator()->push(registry, RouteOptions {RouteKind::Page, Transition::none()});
    ASSERT_TRUE(processEventsUntil([&] { return registry->content() == PatientsScreen::Content::list; }));
    RegistryTable *table = registry->table()->dataTable()->table();
    ASSERT_TRUE(processEventsUntil([&] { return table->rowActions()->buttonRectsOf(1).value(0).isValid(); }));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->rowActions()->buttonRectsOf(1).value(0).center());
    auto *dialog = qobject_cast<PatientDetailsDialog *>(navigator()->topScreen());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->patient(), other);
    EXPECT_EQ(dialog->context(), registry);
    EXPECT_EQ(&dialog->container(), &container);
}

} // namespace
} // namespace quorvel::test
