// The result entry of one test: what it shows for each state of the catalogue and the saved
// entry, the marks while typing, and the save with its background steps.

#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/primary_button.h"
#include "features/notifications/presentation/notifications_providers.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/result_badges.h"
#include "features/reports/presentation/result_entry_screen.h"
#include "features/reports/presentation/result_parameter_row.h"
#include "features/technicians/presentation/technicians_providers.h"
#include "features/tests/presentation/tests_providers.h"
#include "support/fake_notification_repository.h"
#include "support/fake_report_repository.h"
#include "support/fake_staff_repositories.h"
#include "support/message_lab_profile.h"
#include "support/recording_audit.h"
#include "support/result_entry_fixture.h"
#include "support/test_support.h"

#include <QLineEdit>
#include <QTest>

namespace quorvel::test {
namespace result_entry_screen_test {
namespace {

// The catalogue holds three tests, and CBC is the one opened by default.
class ResultEntryScreenTest : public ResultEntryFixture
{
protected:
    void SetUp() override
    {
        ResultEntryFixture::SetUp();
        catalogue->stored = {lipid(), cbc(), widal()};
    }

    // Starts the opening as a task. opening holds the bool the screen closes with: true after a
    // save, false after going back. The screen must be on top as soon as the task starts. Cases
    // that expect a message or loading body pass waitForForm as false.
    ResultEntryScreen *open(const QString &testName = QStringLiteral("CBC"), bool waitForForm = true)
    {
        opening = detail::startTask(openResultEntry(host().home(), container, patient, testName));
        screen = qobject_cast<ResultEntryScreen *>(host().navigator()->topScreen());
        EXPECT_TRUE(screen);
        if (waitForForm) {
            EXPECT_TRUE(processEventsUntil([this] { return screen->body() == ResultEntryPage::Body::form; }));
        }
        return screen;
    }

    // Selecting all first makes the typed text replace the current value. Real keystrokes drive
    // the per-keystroke marks.
    void type(const QString &parameter, const QString &text)
    {
        QLineEdit *editor = screen->row(parameter)->editor();
        editor->setFocus();
        editor->selectAll();
        QTest::keyClicks(editor, text);
    }

    std::shared_ptr<detail::TaskOutcome<bool>> opening;
    QPointer<ResultEntryScreen> screen;
};

TEST_F(ResultEntryScreenTest, ShowsTheTestsParametersWithTheRangesForThePatientsGender)
{
    const std::pair<const char *, const char *> genders[]
        = {{"Male", "13-17"}, {"Female", "12-15"}, {"Other", "12-16"}};
    for (const auto &[gender, range] : genders) {
        SCOPED_TRACE(gender);
        patient.gender = QString::fromLatin1(gender);
        open();
        EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Enter Result"));
        ASSERT_EQ(screen->rows().size(), 3);
        EXPECT_EQ(screen->rows()[0]->parameterName(), QStringLiteral("Hemoglobin"));
        EXPECT_EQ(screen->rows()[0]->rangeField()->value(), QString::fromLatin1(range));
        EXPECT_EQ(screen->rows()[0]->unitField()->value(), QStringLiteral("g/dL"));
        EXPECT_EQ(screen->saveButton()->label(), QStringLiteral("Save Results"));
        // Closed each time round, so the next open starts a fresh screen and a fresh lookup.
        closeScreen();
    }
    EXPECT_EQ(reports->lookups, QStringList({"CBC", "CBC", "CBC"})) << "one lookup per opening";
}

TEST_F(ResultEntryScreenTest, EachStateOfTheCatalogueAndTheLookupHasItsBody)
{
    // The gates hold the catalogue load and the saved-entry lookup open until the test sets them.
    catalogue->loadGate = Completion<void>();
    reports->lookupGate = Completion<void>();
    open(QStringLiteral("CBC"), false);
    EXPECT_EQ(screen->body(), ResultEntryPage::Body::loading);
    EXPECT_EQ(reports->lookups, QStringList {"CBC"}) << "the lookup starts before the catalogue is known";
    catalogue->loadGate->setValue();
    // The catalogue has loaded, but the lookup is still held.
    ASSERT_TRUE(processEventsUntil([this] { return container.read(testsControllerProvider)->state().hasValue(); }));
    EXPECT_EQ(screen->body(), ResultEntryPage::Body::loading) << "waits for the saved entry";
    reports->lookupGate->setValue();
    ASSERT_TRUE(processEventsUntil([this] { return screen->body() == ResultEntryPage::Body::form; }));
    closeScreen();
    // Cleared so the later opens below are not held.
    reports->lookupGate.reset();
    catalogue->loadGate.reset();

    const struct
    {
        const char *name;
        std::function<void()> arrange;
        QString testName;
        QString message;
    } cases[] = {
        {"catalogue failed", [this] { catalogue->failLoad = true; }, QStringLiteral("CBC"),
            QStringLiteral("Unable to load tests right now.")},
        {"no such test", [] {}, QStringLiteral("cbc"),
            QStringLiteral("This test could not be found. It may have been deleted or renamed.")},
        {"lookup failed",
            [this] { reports->lookupFailures.insert("CBC", std::make_exception_ptr(ReportFailure("Backend down."))); },
            QStringLiteral("CBC"), QStringLiteral("Backend down.")},
        {"lookup failed oddly",
            [this] { reports->lookupFailures.insert("CBC", std::make_exception_ptr(std::runtime_error("boom"))); },
            QStringLiteral("CBC"), QStringLiteral("Unable to load this test's existing results right now.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset each time, since the previous case's arrange would otherwise carry over.
        catalogue->failLoad = false;
        reports->lookupFailures.clear();
        c.arrange();
        open(c.testName, false);
        ASSERT_TRUE(processEventsUntil([this] { return screen->body() == ResultEntryPage::Body::message; }));
        EXPECT_EQ(screen->message(), c.message);
        closeScreen();
    }
}

TEST_F(ResultEntryScreenTest, SavedResultsArePrefilledWithTheirFlagsAndTheCriticalWarning)
{
    // A saved entry for the patient's CBC: two values, one result whose parameter is gone,
    // technician t-2 and no technician name.
    reports->saved.insert({patient.id, "CBC"},
        saved({{"Hemoglobin", "40"}, {"WBC", "2"}, {"Retired parameter", "9"}}, QStringLiteral("t-2"), std::nullopt));
    open();
    EXPECT_EQ(screen->row("Hemoglobin")->editor()->text(), QStringLiteral("40"));
    // 40 is far above any Hemoglobin range, so it is high and critical.
    EXPECT_EQ(screen->row("Hemoglobin")->flag(), ResultFlag::high);
    EXPECT_TRUE(screen->row("Hemoglobin")->isCritical());
    // WBC's range is 4-11 with a width of 7. A value of 2 is 2 below it, so it is low but not
    // critical.
    EXPECT_EQ(screen->row("WBC")->flag(), ResultFlag::low);
    EXPECT_FALSE(screen->row("WBC")->isCritical());
    EXPECT_EQ(screen->row("Platelets")->flag(), ResultFlag::unknown);
    // Only one critical value, so the warning uses the singular wording.
    EXPECT_EQ(screen->criticalWarning()->message(), ResultEntryScreen::criticalWarningText(1));
    EXPECT_EQ(ResultEntryScreen::criticalWarningText(1),
        QStringLiteral("1 result is significantly outside the reference range — please double-check before saving."));
    EXPECT_EQ(ResultEntryScreen::criticalWarningText(3),
        QStringLiteral("3 results are significantly outside the reference range — please double-check before saving."));
    ASSERT_TRUE(screen->selectedTechnician());
    EXPECT_EQ(screen->selectedTechnician()->id, QStringLiteral("t-2"));
    EXPECT_EQ(screen->selectedTechnician()->name, QStringLiteral("Technician")) << "a saved entry without a name";
}

TEST_F(ResultEntryScreenTest, EveryKeystrokeUpdatesTheFlagAndTheWarningAtOnce)
{
    open();
    ResultParameterRow *hb = screen->row("Hemoglobin");
    // No event processing between the key and the checks: the marks change with the keystroke.
    type("Hemoglobin", "1");
    EXPECT_EQ(hb->flag(), ResultFlag::low);
    QTest::keyClicks(hb->editor(), "4");
    EXPECT_EQ(hb->flag(), ResultFlag::normal);
    QTest::keyClicks(hb->editor(), "0");
    EXPECT_EQ(hb->flag(), ResultFlag::high);
    EXPECT_TRUE(hb->isCritical());
    EXPECT_EQ(screen->criticalWarning()->message(), ResultEntryScreen::criticalWarningText(1));
    // A second critical value raises the warning's count to 2.
    type("WBC", "90");
    EXPECT_EQ(screen->criticalWarning()->message(), ResultEntryScreen::criticalWarningText(2));
    QTest::keyClick(hb->editor(), Qt::Key_Backspace);
    EXPECT_EQ(hb->flag(), ResultFlag::normal);
    EXPECT_FALSE(hb->isCritical());
    // A blank value is unknown. With no critical value left, the warning's message is empty.
    type("WBC", " ");
    EXPECT_EQ(screen->row("WBC")->flag(), ResultFlag::unknown);
    EXPECT_FALSE(screen->criticalWarning()->message());
}

// The critical warning above the rows comes and goes while values are typed; the next value and the
// save button stay where they were, so a click aimed at them lands on them.
TEST_F(ResultEntryScreenTest, NothingUnderThePointerMovesAsTheCriticalWarningComesAndGoes)
{
    open();
    // Processes events first so the layout settles, then reads the top edge relative to the
    // window.
    const auto topOf = [this](QWidget *widget) {
        QCoreApplication::processEvents();
        return widget->mapTo(screen->window(), QPoint()).y();
    };
    // Editors below Hemoglobin. The warning comes and goes above them.
    QList<QWidget *> watched {screen->row("WBC")->editor(), screen->row("Platelets")->editor()};
    QList<int> atRest;
    for (QWidget *widget : watched)
        atRest << topOf(widget);
    const struct
    {
        const char *parameter;
        const char *value;
        int critical;
    } steps[] = {{"Hemoglobin", "140", 1}, {"WBC", "90", 2}, {"Hemoglobin", "14", 1}, {"WBC", "7", 0}};
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.parameter) + " " + step.value);
        type(QString::fromUtf8(step.parameter), QString::fromUtf8(step.value));
        EXPECT_EQ(screen->criticalWarning()->message().has_value(), step.critical > 0);
        for (int i = 0; i < watched.size(); ++i)
            EXPECT_EQ(topOf(watched[i]), atRest[i]) << i;
    }
}

TEST_F(ResultEntryScreenTest, EnterMovesToTheNextValueAndTheLastOneStaysWithoutSaving)
{
    open();
    screen->rows()[0]->editor()->setFocus();
    QTest::keyClick(screen->rows()[0]->editor(), Qt::Key_Return);
    EXPECT_TRUE(screen->rows()[1]->editor()->hasFocus());
    screen->rows()[2]->editor()->setFocus();
    QTest::keyClick(screen->rows()[2]->editor(), Qt::Key_Return);
    EXPECT_TRUE(screen->rows()[2]->editor()->hasFocus());
    // Lets any queued save run before checking that nothing was submitted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports->submitted.isEmpty());
}

TEST_F(ResultEntryScreenTest, AFirstSaveSubmitsEveryValueReloadsReportsSendsTheSmsAndRecordsSaved)
{
    // Waits for the first read of the reports list, so the reload after the save is the second.
    watchReports();
    ASSERT_TRUE(processEventsUntil([this] { return reports->reportLoads == 1; }));
    open();
    // Submitted trimmed as "18".
    type("Hemoglobin", " 18 ");
    screen->chooseTechnician(technicians->stored.first());
    screen->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return opening->done; }));
    EXPECT_TRUE(opening->take()) << "closes with true";

    ASSERT_EQ(reports->submitted.size(), 1);
    const ResultEntrySubmission &submission = reports->submitted[0];
    EXPECT_EQ(submission.patientId, patient.id);
    EXPECT_EQ(submission.testName, QStringLiteral("CBC"));
    EXPECT_EQ(submission.technicianId, QStringLiteral("t-1"));
    // Every parameter is submitted, untouched ones as empty and unknown. Platelets has no unit.
    const QList<ReportParameterResult> expected {
        {"Hemoglobin", QStringLiteral("g/dL"), QStringLiteral("13-17"), "18", ResultFlag::high},
        {"WBC", QStringLiteral("10^3/uL"), QStringLiteral("4-11"), "", ResultFlag::unknown},
        {"Platelets", std::nullopt, QStringLiteral("150-400"), "", ResultFlag::unknown},
    };
    EXPECT_EQ(submission.results, expected);

    // Two audit actions: the save and the sent SMS.
    ASSERT_TRUE(processEventsUntil([this] { return reports->reportLoads == 2 && audit->actions.size() == 2; }))
        << "the reports list reloads";
    ASSERT_EQ(sms->reportReady.size(), 1);
    EXPECT_EQ(sms->reportReady[0].labName, QStringLiteral("Quorvel")) << "no lab profile loaded";
    EXPECT_EQ(sms->reportReady[0].phoneNumber, QStringLiteral(" 98450 12345 ")) << "as stored";
    EXPECT_EQ(sms->reportReady[0].reportId, std::nullopt);
    const AuditAction &saved = actionNamed("report.results_saved");
    EXPECT_EQ(saved.entityType, QStringLiteral("report"));
    EXPECT_EQ(saved.entityId, std::nullopt);
    EXPECT_EQ(saved.description, QStringLiteral("Saved results for CBC — Asha Rao (PT-00042)"));
    EXPECT_EQ(saved.syncSummary, QStringLiteral("Saved results for CBC — PT-00042"));
    // No saved entry existed before, so the status before is "Not created".
    EXPECT_EQ(*saved.metadata,
        Json::parse(
            R"({"test":"CBC","patientId":"p-1","before":{"status":"Not created"},"after":{"status":"Completed"}})"));
    EXPECT_EQ(actionNamed("sms.sent").description, QStringLiteral("Sent report-ready SMS to Asha Rao (PT-00042)"));
}

// The report-ready SMS names the lab however the profile stands when the results are saved.
TEST_F(ResultEntryScreenTest, TheReportReadySmsWaitsForTheLabsNameWhateverScreensCameBefore)
{
    // Sets the lab profile into each state of kMessageLabNameCases. The provider is invalidated
    // first so each case loads the profile afresh.
    MessageLabProfile profile(container);
    for (const MessageLabNameCase &c : kMessageLabNameCases) {
        SCOPED_TRACE(c.name);
        container.invalidate(labProfileProvider);
        profile.arrange(c.profile);
        open();
        type("Hemoglobin", "14");
        screen->saveButton()->click();
        ASSERT_TRUE(processEventsUntil([this] { return opening->done; }));
        opening->take();
        // For profile states that are not yet known, the SMS must wait until settle() lets the
        // profile finish.
        if (MessageLabProfile::waitsForTheProfile(c.profile)) {
            QCoreApplication::processEvents();
            EXPECT_TRUE(sms->reportReady.isEmpty()) << "sent before the lab's name was known";
            profile.settle();
        }
        ASSERT_TRUE(processEventsUntil([this] { return !sms->reportReady.isEmpty(); }));
        const ReportReadySms sent = sms->reportReady.takeLast();
        EXPECT_EQ(sent.labName, QString::fromLatin1(c.expectedLabName));
        // The name the SMS carries also appears in the text the message builder writes.
        EXPECT_EQ(NotificationMessageBuilder::reportReady(sent.labName, sent.patientDisplayId, sent.patientName)
                      .section(QLatin1Char('\n'), 2, 2),
            QStringLiteral("Please visit %1 to collect your report.").arg(c.expectedLabName));
        profile.release();
    }
}

TEST_F(ResultEntryScreenTest, ASaveOverSavedResultsSaysUpdatedAndKeepsResultsOfRenamedParameters)
{
    reports->saved.insert({patient.id, "CBC"},
        saved({{"Hemoglobin", "14"}, {"Haemoglobin (old)", "13"}}, QStringLiteral("t-1"), QStringLiteral("Ravi")));
    // Blanks only, so no SMS is sent and only the save is audited.
    patient.mobileNumber = QStringLiteral("   ");
    open();
    // Clearing the technician submits no technician, not the saved t-1.
    screen->chooseTechnician(std::nullopt);
    screen->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return opening->done && audit->actions.size() == 1; }));
    const ResultEntrySubmission &submission = reports->submitted.at(0);
    EXPECT_EQ(submission.technicianId, std::nullopt) << "a cleared technician is saved as none";
    QStringList names;
    for (const ReportParameterResult &result : submission.results)
        names << result.parameterName;
    // The results whose parameter was renamed come after the test's own parameters, with their
    // saved value.
    EXPECT_EQ(names, QStringList({"Hemoglobin", "WBC", "Platelets", "Haemoglobin (old)"}));
    EXPECT_EQ(submission.results.last().resultValue, QStringLiteral("13"));
    const AuditAction &saved = actionNamed("report.results_saved");
    EXPECT_EQ(saved.description, QStringLiteral("Updated results for CBC — Asha Rao (PT-00042)"));
    // An entry already existed, so the status before is Completed.
    EXPECT_EQ((*saved.metadata)["before"]["status"], "Completed");
    EXPECT_TRUE(sms->reportReady.isEmpty()) << "no mobile number, no SMS";
}

QStringList parameterNames(const QList<ReportParameterResult> &results)
{
    QStringList names;
    for (const ReportParameterResult &result : results)
        names << result.parameterName;
    return names;
}

QStringList rowNames(const RetiredResultsSection *section)
{
    QStringList names;
    for (const RetiredResultRow *row : section->rows())
        names << row->parameterName();
    return names;
}

// Results saved for parameters the test has lost (renamed or removed in the catalogue) show
// below its own parameters, marked as no longer part of it; each can be removed, and the save
// keeps the ones left and drops the removed ones.
TEST_F(ResultEntryScreenTest, ResultsOfParametersTheTestNoLongerHasCanBeRemoved)
{
    // The result whose parameter was renamed is stored first, yet the section lists the retired
    // results in stored order, with Hemoglobin left out.
    reports->saved.insert(
        {patient.id, "CBC"}, saved({{"Haemoglobin (old)", "13"}, {"Hemoglobin", "14"}, {"MCV", "88"}, {"RDW", "12"}}));
    open();
    RetiredResultsSection *retired = screen->retiredResults();
    ASSERT_NE(retired, nullptr);
    EXPECT_TRUE(retired->isVisible());
    EXPECT_EQ(rowNames(retired), QStringList({"Haemoglobin (old)", "MCV", "RDW"}));
    EXPECT_EQ(retired->rows().at(1)->valueField()->value(), QStringLiteral("88"));
    EXPECT_EQ(screen->row(QStringLiteral("MCV")), nullptr) << "not an editable parameter";
    // The section sits between the last parameter row and the save button.
    const auto top = [this](QWidget *w) { return w->mapTo(screen, QPoint()).y(); };
    EXPECT_GT(top(retired), top(screen->rows().last()));
    EXPECT_LT(top(retired), top(screen->saveButton()));

    // Removing waits while a save runs.
    reports->submitGate = Completion<void>();
    // failSubmissionAt names the submission to fail, counting from 1, and 0 means none. This first
    // submission is held, then fails.
    reports->failSubmissionAt = 1;
    screen->saveButton()->click();
    EXPECT_FALSE(retired->rows().at(0)->removeButton()->isEnabled());
    reports->submitGate->setValue();
    ASSERT_TRUE(processEventsUntil([this] { return !screen->isSaving(); }));
    // The failed submission is still recorded, with all three retired results.
    EXPECT_EQ(parameterNames(reports->submitted.at(0).results),
        QStringList({"Hemoglobin", "WBC", "Platelets", "Haemoglobin (old)", "MCV", "RDW"}))
        << "kept until removed";
    EXPECT_TRUE(retired->rows().at(0)->removeButton()->isEnabled());

    // Index 1 is MCV. Index 0 is then "Haemoglobin (old)", leaving only RDW.
    retired->rows().at(1)->removeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(rowNames(retired), QStringList({"Haemoglobin (old)", "RDW"}));
    retired->rows().at(0)->removeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(rowNames(retired), QStringList {"RDW"});

    reports->failSubmissionAt = 0;
    screen->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return opening->done; }));
    EXPECT_EQ(
        parameterNames(reports->submitted.last().results), QStringList({"Hemoglobin", "WBC", "Platelets", "RDW"}));
    // RDW keeps its saved value.
    EXPECT_EQ(reports->submitted.last().results.last().resultValue, QStringLiteral("12"));
}

TEST_F(ResultEntryScreenTest, TheLastRetiredResultRemovedTakesItsHeadingAlong)
{
    reports->saved.insert({patient.id, "CBC"}, saved({{"Hemoglobin", "14"}, {"MCV", "88"}}));
    open();
    RetiredResultsSection *retired = screen->retiredResults();
    ASSERT_NE(retired, nullptr);
    retired->rows().at(0)->removeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(retired->isVisible());
    screen->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return opening->done; }));
    EXPECT_EQ(parameterNames(reports->submitted.last().results), QStringList({"Hemoglobin", "WBC", "Platelets"}));

    // A test whose saved results all still have their parameters shows no such section.
    reports->saved.insert({patient.id, "CBC"}, saved({{"Hemoglobin", "14"}}));
    open();
    EXPECT_EQ(screen->retiredResults(), nullptr);
}

TEST_F(ResultEntryScreenTest, AFailedSaveKeepsWhatWasTypedAndASecondPressWhileSavingDoesNothing)
{
    open();
    reports->submitGate = Completion<void>();
    reports->failSubmissionAt = 1;
    type("WBC", "7");
    screen->chooseTechnician(technicians->stored.first());
    screen->saveButton()->click();
    EXPECT_TRUE(screen->isSaving());
    EXPECT_TRUE(screen->saveButton()->isLoading());
    EXPECT_FALSE(screen->row("WBC")->editor()->isEnabled());
    EXPECT_FALSE(screen->technicianField()->isEnabled());
    // Calling handleSave directly and clicking again while the save is held must both be ignored.
    screen->handleSave();
    screen->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(reports->submitted.size(), 1) << "one save at a time";

    reports->submitGate->setValue();
    ASSERT_TRUE(processEventsUntil([this] { return !screen->isSaving(); }));
    // The first failure gets the message kept in report_failure::kSubmit. Nothing is audited and
    // no SMS is sent.
    EXPECT_EQ(screen->errorMessage(), report_failure::kSubmit);
    EXPECT_EQ(screen->row("WBC")->editor()->text(), QStringLiteral("7"));
    EXPECT_TRUE(screen->row("WBC")->editor()->isEnabled());
    EXPECT_EQ(screen->selectedTechnician()->id, QStringLiteral("t-1"));
    EXPECT_TRUE(audit->actions.isEmpty());
    EXPECT_TRUE(sms->reportReady.isEmpty());

    // Any other exception gets the generic save message.
    reports->submitFailure = std::make_exception_ptr(std::runtime_error("socket closed"));
    reports->failSubmissionAt = 2;
    screen->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return !screen->isSaving(); }));
    EXPECT_EQ(screen->errorMessage(), QStringLiteral("Unable to save these results. Please try again."));

    reports->failSubmissionAt = 0;
    screen->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return opening->done; }));
    // Both failed submissions are counted along with the one that succeeded. results[1] is WBC,
    // which keeps the "7" typed before the failures.
    EXPECT_EQ(reports->submitted.size(), 3);
    EXPECT_EQ(reports->submitted.last().results[1].resultValue, QStringLiteral("7"));
    EXPECT_EQ(reports->submitted.last().technicianId, QStringLiteral("t-1"));
}

TEST_F(ResultEntryScreenTest, LeavingWhileTheSaveRunsStillFinishesItsBackgroundSteps)
{
    watchReports();
    ASSERT_TRUE(processEventsUntil([this] { return reports->reportLoads == 1; }));
    open();
    reports->submitGate = Completion<void>();
    screen->saveButton()->click();
    // Goes back while the submission is held.
    closeScreen();
    ASSERT_TRUE(processEventsUntil([this] { return opening->done; }));
    EXPECT_FALSE(opening->take()) << "went back";
    // Runs the pending deleteLater, so the QPointer becomes null once the screen is deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(screen) << "the screen is gone";

    reports->submitGate->setValue();
    // Once the held submission completes, the audit, the SMS and the reports reload all still
    // happen without the screen.
    ASSERT_TRUE(processEventsUntil([this] { return audit->actions.size() == 2 && reports->reportLoads == 2; }));
    EXPECT_EQ(reports->submitted.size(), 1);
    EXPECT_EQ(sms->reportReady.size(), 1);
    // Only the home screen remains, so the save that finished after going back popped nothing.
    EXPECT_EQ(host().navigator()->depth(), 1) << "nothing further is popped";
}

} // namespace
} // namespace result_entry_screen_test
} // namespace quorvel::test
