// The result entry of all of a patient's tests: found and not-found tests, the one technician,
// the sections' critical counts, and saves that go test by test and stop at the first failure.

#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/primary_button.h"
#include "features/reports/presentation/multi_test_result_entry_screen.h"
#include "features/reports/presentation/result_parameter_row.h"
#include "support/result_entry_fixture.h"
#include "support/test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace quorvel::test {
namespace multi_test_result_entry_screen_test {
namespace {

// Fixture whose default case has two found tests and one missing: the fake catalogue stores CBC,
// Lipid Profile and Widal Test, and the patient selects CBC, Thyroid Panel and Lipid Profile.
class MultiTestResultEntryScreenTest : public ResultEntryFixture
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first so its state is in place before this fixture replaces the
        // catalogue contents and the patient's selection.
        ResultEntryFixture::SetUp();
        // Thyroid Panel is not among the stored tests, so with the default selection it is the one
        // reported as not found. Widal Test is stored but only comes into play in tests that set
        // their own selection.
        catalogue->stored = {cbc(), lipid(), widal()};
        patient.selectedTests
            = {QStringLiteral("CBC"), QStringLiteral("Thyroid Panel"), QStringLiteral("Lipid Profile")};
    }

    // Starts the open task and returns the screen the navigator put on top. The task's outcome
    // completes only when a save succeeds, with the value true. Tests poll opening->done to know
    // the whole save has ended. Pass false when the screen should end on a message instead of the
    // form.
    MultiTestResultEntryScreen *open(bool waitForForm = true)
    {
        opening = detail::startTask(openMultiTestResultEntry(host().home(), container, patient));
        // The cast yields null if some other screen is on top, and the expectation below catches
        // that.
        screen = qobject_cast<MultiTestResultEntryScreen *>(host().navigator()->topScreen());
        EXPECT_TRUE(screen);
        if (waitForForm) {
            // The form body only appears once queued events have run, so the event loop is pumped
            // until it does.
            EXPECT_TRUE(processEventsUntil([this] { return screen->body() == ResultEntryPage::Body::form; }));
        }
        return screen;
    }

    // Indexes count rows within one test's section in that test's parameter order, so index 0 is
    // each test's own first row.
    ResultParameterRow *row(const QString &test, int index) const { return screen->section(test)->rows().at(index); }

    // Outcome of the open-and-save task; it stays pending while a save fails and the screen is
    // still open.
    std::shared_ptr<detail::TaskOutcome<bool>> opening;
    // QPointer clears itself when the screen object is deleted, so a closed screen reads as null.
    QPointer<MultiTestResultEntryScreen> screen;
};

// Thyroid Panel has a saved report but is not in the catalogue, so it is looked up yet skipped.
// The header counts 2 tests, only 2 reports are submitted, and its stored TSH stays 3. The audit
// entry still names all 3 selected tests.
TEST_F(MultiTestResultEntryScreenTest, FoundTestsGetSectionsAndTheMissingOnesAreNamedAndSkipped)
{
    reports->saved.insert({patient.id, "Thyroid Panel"}, saved({{"TSH", "3"}}));
    open();
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Enter Results — All Tests"));
    // Lookups happen in the selection's order, one per name.
    EXPECT_EQ(reports->lookups, patient.selectedTests) << "every name is looked up, missing ones included";
    EXPECT_EQ(screen->headerTitle(), QStringLiteral("2 Tests"));
    ASSERT_TRUE(screen->notFoundLine());
    EXPECT_EQ(screen->notFoundLine()->text(), QStringLiteral("Not found (skipped): Thyroid Panel"));
    EXPECT_EQ(screen->foundTests(), QStringList({"CBC", "Lipid Profile"}));
    EXPECT_EQ(screen->sections().size(), 2);
    EXPECT_EQ(screen->saveButton()->label(), QStringLiteral("Save All Results"));

    // The typed 120 travels to submitted[1].results[2], the third Lipid Profile row, and gets its
    // flag there.
    QTest::keyClicks(row("Lipid Profile", 2)->editor(), "120");
    screen->saveButton()->click();
    // Waiting for the two audit actions as well as completion keeps the audit checks below from
    // running before the save has logged them.
    ASSERT_TRUE(processEventsUntil([this] { return opening->done && audit->actions.size() == 2; }));
    EXPECT_TRUE(opening->take());
    ASSERT_EQ(reports->submitted.size(), 2);
    EXPECT_EQ(reports->submitted[0].testName, QStringLiteral("CBC"));
    EXPECT_EQ(reports->submitted[1].testName, QStringLiteral("Lipid Profile"));
    EXPECT_EQ(reports->submitted[1].results[2].resultValue, QStringLiteral("120"));
    EXPECT_EQ(reports->submitted[1].results[2].flag, ResultFlag::normal);
    EXPECT_EQ(reports->saved.value({patient.id, "Thyroid Panel"})->reportResults[0].resultValue, QStringLiteral("3"))
        << "the missing test's report is untouched";
    EXPECT_EQ(sms->reportReady.size(), 1) << "one SMS for the whole save";

    // The description and sync summary count the selection (3), not the submissions (2). The
    // description carries the patient name and code, the sync summary only the code.
    const AuditAction &entry = actionNamed("report.results_saved");
    EXPECT_EQ(entry.description,
        QStringLiteral("Saved results for 3 tests (CBC, Thyroid Panel, Lipid Profile) — Asha Rao (PT-00042)"));
    EXPECT_EQ(
        entry.syncSummary, QStringLiteral("Saved results for 3 tests (CBC, Thyroid Panel, Lipid Profile) — PT-00042"));
    EXPECT_EQ(*entry.metadata,
        Json::parse(R"({"tests":["CBC","Thyroid Panel","Lipid Profile"],"patientId":"p-1",)"
                    R"("after":{"status":"Completed"}})"));
}

// Each test's section lists its own results of parameters it no longer has; a removal in one
// test leaves the other's alone.
TEST_F(MultiTestResultEntryScreenTest, EachTestShowsItsRetiredResultsAndRemovesThemAlone)
{
    // Only catalogue tests are selected here, so both sections are built.
    patient.selectedTests = {QStringLiteral("CBC"), QStringLiteral("Lipid Profile")};
    // MCV is not a current CBC parameter, so it becomes CBC's retired row. For Lipid Profile, LDL
    // and VLDL are retired while HDL fills a current row.
    reports->saved.insert({patient.id, "CBC"}, saved({{"Hemoglobin", "14"}, {"MCV", "88"}}));
    reports->saved.insert({patient.id, "Lipid Profile"}, saved({{"LDL", "100"}, {"HDL", "50"}, {"VLDL", "20"}}));
    open();
    RetiredResultsSection *cbcRetired = screen->section(QStringLiteral("CBC"))->retiredResults();
    RetiredResultsSection *lipidRetired = screen->section(QStringLiteral("Lipid Profile"))->retiredResults();
    ASSERT_TRUE(cbcRetired && lipidRetired);
    ASSERT_EQ(lipidRetired->rows().size(), 2);
    EXPECT_EQ(lipidRetired->rows().at(0)->parameterName(), QStringLiteral("LDL"));

    lipidRetired->rows().at(0)->removeButton()->click();
    // The removal takes effect once events are processed, before the save reads the sections.
    QCoreApplication::processEvents();
    screen->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return opening->done; }));
    ASSERT_EQ(reports->submitted.size(), 2);
    // Retired results that are kept are submitted after the current parameters. CBC's 4 results
    // are its current rows plus MCV.
    EXPECT_EQ(reports->submitted[0].results.last().parameterName, QStringLiteral("MCV"));
    EXPECT_EQ(reports->submitted[0].results.size(), 4);
    // Removing LDL from Lipid Profile left VLDL as its only retired result, and CBC's MCV was
    // untouched.
    EXPECT_EQ(reports->submitted[1].results.last().parameterName, QStringLiteral("VLDL"));
    EXPECT_EQ(reports->submitted[1].results.size(), 4) << "three parameters and the one kept";
}

// Each saved report carries its own technician. The one from the later test in the selection,
// Lipid Profile's t-2, is picked for the screen and sent with both submissions.
TEST_F(MultiTestResultEntryScreenTest, TheTechnicianOfTheLaterTestWinsAndIsSavedWithEveryTest)
{
    reports->saved.insert({patient.id, "CBC"}, saved({{"WBC", "50"}}, QStringLiteral("t-1"), QStringLiteral("Ravi")));
    reports->saved.insert({patient.id, "Lipid Profile"},
        saved({{"Triglycerides", "900"}, {"HDL", "20"}}, QStringLiteral("t-2"), QStringLiteral("Meena")));
    open();
    // t-2 is picked although CBC, which comes first, was saved with t-1.
    EXPECT_EQ(screen->selectedTechnician()->id, QStringLiteral("t-2"));
    EXPECT_EQ(screen->selectedTechnician()->name, QStringLiteral("Meena"));
    // Saved values far outside their ranges show each section's count at once.
    EXPECT_EQ(screen->section("CBC")->criticalPillText(), QStringLiteral("1 critical"));
    EXPECT_EQ(screen->section("Lipid Profile")->criticalPillText(), QStringLiteral("1 critical"));
    // HDL 20 is below its range but not far enough to count as critical, so Lipid Profile's one
    // critical is Triglycerides 900.
    EXPECT_EQ(row("Lipid Profile", 1)->flag(), ResultFlag::low);
    // 99 in CBC's first row adds a second critical. Clearing that row and row 1, which holds WBC
    // 50, leaves none. The pill text is then empty rather than "0 critical".
    QTest::keyClicks(row("CBC", 0)->editor(), "99");
    EXPECT_EQ(screen->section("CBC")->criticalPillText(), QStringLiteral("2 critical"));
    row("CBC", 1)->editor()->clear();
    row("CBC", 0)->editor()->clear();
    EXPECT_EQ(screen->section("CBC")->criticalPillText(), QString());

    screen->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return opening->done; }));
    ASSERT_EQ(reports->submitted.size(), 2);
    // Even CBC, saved earlier with t-1, is submitted with t-2.
    for (const ResultEntrySubmission &submission : reports->submitted)
        EXPECT_EQ(submission.technicianId, QStringLiteral("t-2"));
}

// A failed submission leaves earlier tests saved, does not reload or notify, keeps typed values
// and keeps the screen open. A retry resubmits every test from the first.
TEST_F(MultiTestResultEntryScreenTest, AFailureStopsTheSaveThereWithNoReloadSmsOrAuditEntry)
{
    // Adding Thyroid Panel to the catalogue makes all three selected tests found, so a save
    // submits three.
    catalogue->stored.append(catalogueTest("Thyroid Panel", {resultParameter("TSH", "mIU/L", "0.4-4")}));
    watchReports();
    // Records the single load done while watching, so the check after the failure can show that no
    // reload followed.
    ASSERT_TRUE(processEventsUntil([this] { return reports->reportLoads == 1; }));
    open();
    // The second submission is the one that fails. submitted records the failed attempt too, hence
    // a size of 2 while Lipid Profile is not saved.
    reports->failSubmissionAt = 2;
    QTest::keyClicks(row("CBC", 1)->editor(), "5");
    screen->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return !screen->isSaving(); }));
    EXPECT_EQ(screen->errorMessage(), report_failure::kSubmit);
    ASSERT_EQ(reports->submitted.size(), 2) << "the third test is not submitted";
    EXPECT_TRUE(reports->saved.contains({patient.id, "CBC"})) << "the first stays saved";
    EXPECT_FALSE(reports->saved.contains({patient.id, "Lipid Profile"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(reports->reportLoads, 1);
    EXPECT_TRUE(sms->reportReady.isEmpty());
    EXPECT_TRUE(audit->actions.isEmpty());
    // The value typed before the failure is still in its editor.
    EXPECT_EQ(row("CBC", 1)->editor()->text(), QStringLiteral("5"));
    // The task stays pending, so the screen stays open for a retry.
    EXPECT_FALSE(opening->done);

    // Zero means no submission fails.
    reports->failSubmissionAt = 0;
    screen->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return opening->done; }));
    // 5 = the 2 earlier attempts plus 3 new ones, CBC being submitted again though already saved.
    EXPECT_EQ(reports->submitted.size(), 5) << "all three again, from the first";
}

// Widal Test has no parameters, so its section gets a single row named "Result". Return moves
// focus to the next row of the same test only.
TEST_F(MultiTestResultEntryScreenTest, EnterStaysWithinATestAndATestWithoutParametersHasOneResult)
{
    patient.selectedTests = {QStringLiteral("Widal Test"), QStringLiteral("CBC")};
    open();
    ASSERT_EQ(screen->section("Widal Test")->rows().size(), 1);
    EXPECT_EQ(row("Widal Test", 0)->parameterName(), QStringLiteral("Result"));
    EXPECT_EQ(screen->headerTitle(), QStringLiteral("2 Tests"));
    // With every selected test found there is no not-found line at all.
    EXPECT_FALSE(screen->notFoundLine());
    row("Widal Test", 0)->editor()->setFocus();
    QTest::keyClick(row("Widal Test", 0)->editor(), Qt::Key_Return);
    // Widal Test's section comes before CBC's, yet Return on its only row does not jump to CBC.
    EXPECT_TRUE(row("Widal Test", 0)->editor()->hasFocus()) << "the last value of a test keeps the focus";
    row("CBC", 0)->editor()->setFocus();
    QTest::keyClick(row("CBC", 0)->editor(), Qt::Key_Return);
    EXPECT_TRUE(row("CBC", 1)->editor()->hasFocus());
}

TEST_F(MultiTestResultEntryScreenTest, NoFoundTestOrAFailedLookupLeavesNothingToSave)
{
    // Table of cases that end on the message body. Each case has a label, a selection, a set-up
    // step for the fakes and the message expected.
    const struct
    {
        const char *name;
        QStringList tests;
        std::function<void()> arrange;
        QString message;
    } cases[] = {
        {"none found", {"Thyroid Panel"}, [] {},
            QStringLiteral("None of this patient's tests could be found. They may have been deleted or renamed.")},
        {"no tests", {}, [] {},
            QStringLiteral("None of this patient's tests could be found. They may have been deleted or renamed.")},
        {"a lookup failed", {"CBC", "Lipid Profile"},
            [this] {
                reports->lookupFailures.insert("Lipid Profile", std::make_exception_ptr(ReportFailure("Offline.")));
            },
            QStringLiteral("Offline.")},
        {"a lookup failed oddly", {"CBC", "Lipid Profile"},
            [this] { reports->lookupFailures.insert("CBC", std::make_exception_ptr(std::runtime_error("x"))); },
            QStringLiteral("Unable to load this patient's existing results right now.")},
        {"catalogue failed", {"CBC"}, [this] { catalogue->failLoad = true; },
            QStringLiteral("Unable to load tests right now.")},
    };
    // The cases share one fixture, so each one clears the failure switches before its own arrange
    // runs.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reports->lookupFailures.clear();
        catalogue->failLoad = false;
        // A ReportFailure's own text is shown ("Offline."). Any other exception gives the generic
        // lookup message, and a failed catalogue load its own message. An empty selection reads
        // the same as none found.
        c.arrange();
        patient.selectedTests = c.tests;
        open(false);
        ASSERT_TRUE(processEventsUntil([this] { return screen->body() == ResultEntryPage::Body::message; }));
        EXPECT_EQ(screen->message(), c.message);
        // Closing the screen lets the next case's open find its own screen on top.
        closeScreen();
    }
}

// 1 gives the singular "1 Test"; 3 gives "3 Tests".
TEST(MultiTestResultEntryTitle, CountsTheFoundTests)
{
    EXPECT_EQ(MultiTestResultEntryScreen::titleFor(1), QStringLiteral("1 Test"));
    EXPECT_EQ(MultiTestResultEntryScreen::titleFor(3), QStringLiteral("3 Tests"));
}

} // namespace
} // namespace multi_test_result_entry_screen_test
} // namespace quorvel::test
