// Releasing reports from the reports table: the payment check before anything else, the save and
// print dialogs with their audit entries, WhatsApp with its retry, one run per row and action, and
// the names the documents are offered under.

#include "core/auth/data_mode.h"
#include "core/backend/backend_test_support.h"
#include "core/config/dot_env.h"
#include "core/config/supabase_bootstrap.h"
#include "core/config/supabase_config_values.h"
#include "core/database/local_file_storage.h"
#include "core/di/clock_provider.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/lab_brand_row.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/primary_button.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/invoice_detail_dialog.h"
#include "features/billing/presentation/payment_gate.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/notifications/presentation/notifications_providers.h"
#include "features/report_templates/presentation/report_templates_providers.h"
#include "features/reports/data/report_branding_loader.h"
#include "features/reports/domain/report_release_rules.h"
#include "features/reports/presentation/multi_test_report_view_screen.h"
#include "features/reports/presentation/patient_history_screen.h"
#include "features/reports/presentation/report_release.h"
#include "features/reports/presentation/report_screens.h"
#include "features/reports/presentation/report_view_parts.h"
#include "features/reports/presentation/report_view_screen.h"
#include "features/reports/presentation/report_whatsapp.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/reports_table.h"
#include "support/fake_finance_repositories.h"
#include "support/fake_lab_profile_repository.h"
#include "support/fake_notification_repository.h"
#include "support/fake_report_repository.h"
#include "support/fake_report_templates.h"
#include "support/images.h"
#include "support/pdf_inspection.h"
#include "support/qt_printers.h"
#include "support/recording_audit.h"
#include "support/scripted_printing.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QAbstractButton>
#include <QAbstractPrintDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QSignalSpy>

#include <functional>

namespace quorvel::test {
namespace report_release_test {
namespace {

// Each case checks the full name reportDocumentFileName builds from a display id and a stored test
// name. The shape is always id, underscore, cleaned test name, then _report.pdf. Separators,
// control characters and the characters Windows forbids in file names come out as underscores.
// Spaces and an inner dot stay. In the "../../etc/passwd" case no dot or slash survives, so a
// saved file cannot climb out of the folder the user picked.
TEST(ReportFileNames, StoredTestNamesCannotLeaveTheFolderOrBreakTheName)
{
    // One row of the table: a stored test name and the exact file name expected for display id
    // PT-00042.
    struct Case
    {
        QString testName;
        QString expected;
    };
    const std::vector<Case> cases {
        {QStringLiteral("CBC"), QStringLiteral("PT-00042_CBC_report.pdf")},
        {QStringLiteral("Lipid Profile"), QStringLiteral("PT-00042_Lipid Profile_report.pdf")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("PT-00042_____etc_passwd_report.pdf")},
        {QStringLiteral("a\\b:c*d?e\"f<g>h|i"), QStringLiteral("PT-00042_a_b_c_d_e_f_g_h_i_report.pdf")},
        {QStringLiteral("T3/T4\nfree"), QStringLiteral("PT-00042_T3_T4_free_report.pdf")},
        {QStringLiteral("Vit. D"), QStringLiteral("PT-00042_Vit. D_report.pdf")},
    };
    for (const Case &c : cases) {
        // The loop body is shared, so this tags any failure with the test name that produced it.
        SCOPED_TRACE(c.testName.toStdString());
        EXPECT_EQ(reportDocumentFileName(QStringLiteral("PT-00042"), c.testName), c.expected);
    }
    // safeFileNamePart on its own: a leading dot is replaced, so the part never names a hidden
    // file, and a bare ".." comes out as a single underscore.
    EXPECT_EQ(safeFileNamePart(QStringLiteral(".hidden")), QStringLiteral("_hidden"));
    EXPECT_EQ(safeFileNamePart(QStringLiteral("..")), QStringLiteral("_"));
    // The combined name puts "combined" where a single report's test name would go.
    EXPECT_EQ(combinedReportFileName(QStringLiteral("PT-00012")), QStringLiteral("PT-00012_combined_report.pdf"));
}

// Builds a detail for one fixed patient. The status is completed exactly when a result time is
// passed and pending otherwise. That lets callers decide which report of a group counts as the
// latest.
ReportDetail detail(const QString &id, const QString &testName, std::optional<QDateTime> resultAt = std::nullopt)
{
    ReportDetail d;
    d.id = id;
    d.fullName = QStringLiteral("Asha Verma");
    d.patientDisplayId = QStringLiteral("PT-00042");
    d.age = 34;
    d.gender = QStringLiteral("Female");
    d.mobileNumber = QStringLiteral("+91 98765 43210");
    d.testName = testName;
    // Status and resultEnteredAt must agree, because the release rules read the result time to
    // choose the representative report.
    d.status = resultAt ? ReportStatus::completed : ReportStatus::pending;
    d.createdAt = QDateTime(QDate(2026, 3, 7), QTime(9, 5), Qt::UTC);
    d.resultEnteredAt = resultAt;
    // A single normal Haemoglobin row, so each built document has at least one parameter whose
    // text can be searched in the PDF.
    d.reportResults = {ReportParameterResult {QStringLiteral("Haemoglobin"), QStringLiteral("g/dL"),
        QStringLiteral("12 - 16"), QStringLiteral("13.1"), ResultFlag::normal}};
    return d;
}

// mostRecentlyUpdated walks the list. With no result times, the first entry wins. A report with a
// result time beats those without one. Among equal latest times, b and c both at t2, the earlier
// entry stays chosen, because a later entry replaces the choice only when it is strictly newer.
TEST(ReportReleaseRules, RepresentativeIsTheStrictlyLatestResultElseTheFirst)
{
    const QDateTime t1(QDate(2026, 3, 7), QTime(10, 0), Qt::UTC);
    // t2 is one hour after t1, so b and c tie above a.
    const QDateTime t2 = t1.addSecs(3600);
    EXPECT_EQ(mostRecentlyUpdated({detail("a", "A"), detail("b", "B")}).id, QStringLiteral("a"));
    EXPECT_EQ(mostRecentlyUpdated({detail("a", "A"), detail("b", "B", t1)}).id, QStringLiteral("b"));
    EXPECT_EQ(mostRecentlyUpdated({detail("a", "A", t1), detail("b", "B", t2), detail("c", "C", t2)}).id,
        QStringLiteral("b"));
}

// orderedForCombined follows the selected names in order. For each name it takes the last report
// in the list with that test: CBC yields 4, not 2, then LFT yields 1. ESR has no report and adds
// nothing. The lowercase "lft" adds no second entry. TSH is not selected, so report 3 is left out.
// The result is ["4", "1"].
TEST(ReportReleaseRules, CombinedListFollowsSelectedTestsAndTakesTheLaterReportOfATest)
{
    // A minimal row carrying only an id and a test name, the two fields the ordering reads.
    const auto lab = [](const char *id, const char *test) {
        LabReport r;
        r.id = QString::fromLatin1(id);
        r.testName = QString::fromLatin1(test);
        return r;
    };
    const QList<LabReport> mine {lab("1", "LFT"), lab("2", "CBC"), lab("3", "TSH"), lab("4", "CBC")};
    QStringList ids;
    for (const LabReport &r : orderedForCombined(
             mine, {QStringLiteral("CBC"), QStringLiteral("LFT"), QStringLiteral("ESR"), QStringLiteral("lft")}))
        ids << r.id;
    EXPECT_EQ(ids, QStringList({"4", "1"}));
}

// Projects a detail onto the row type the table lists. The patient id is "p" plus the number, so
// the PT-00043 rows get p43, the same id the history screen's patient uses later.
LabReport listed(const ReportDetail &d, qint64 number)
{
    LabReport r;
    r.id = d.id;
    r.patientId = QStringLiteral("p%1").arg(number);
    r.patientNumber = number;
    r.fullName = d.fullName;
    r.testName = d.testName;
    r.status = d.status;
    r.createdAt = d.createdAt;
    r.resultEnteredAt = d.resultEnteredAt;
    return r;
}

// The lab every document of these tests must name.
LabProfile cityLab()
{
    // Name, address and phone are later searched for in the text of every generated document.
    LabProfile lab;
    lab.labName = QStringLiteral("City Diagnostics");
    lab.ownerName = QStringLiteral("Meera Rao");
    lab.email = QStringLiteral("desk@citylab.test");
    lab.address = QStringLiteral("12 Lake Road, Pune");
    lab.phoneNumber = QStringLiteral("+91 20 5550 1234");
    return lab;
}

// One CBC line item of `total`. A cash payment of `paid` is added only when `paid` is positive, so
// zero means no payment at all. When paid is below total, as in 500 against 200, a balance is left
// that the payment gate reports as pending.
Invoice invoiceFor(const QString &displayId, double total, double paid)
{
    Invoice i;
    i.id = QStringLiteral("inv-") + displayId;
    i.patientDisplayId = displayId;
    i.invoiceItems.append(InvoiceItem {QStringLiteral("CBC"), total});
    if (paid > 0)
        i.payments.append(Payment {paid, QStringLiteral("Cash"), QDateTime::currentDateTimeUtc(), std::nullopt});
    return i;
}

// A reports table in a window over fakes: PT-00042 has one report (CBC), PT-00043 three.
class ReportReleaseTest : public UiTest
{
protected:
    // Order matters: fakes and overrides are installed before any screen is built, so everything
    // the table creates reads them. The profile completion is answered up front, so documents in
    // these tests never wait for it. Both invoices are paid in full, so the payment gate lets
    // actions through unless a test replaces them.
    void SetUp() override
    {
        UiTest::SetUp();
        // Offline mode lets documents be built without the online verification link;
        // OnlineReleaseTest switches back to online mode.
        container.read(activeDataModeProvider)->setMode(DataMode::offline);
        container.overrideWithValue<ReportRepository>(reportRepositoryProvider, reports);
        container.overrideWithValue<BillingRepository>(billingRepositoryProvider, billing);
        container.overrideWithValue<ReportTemplateRepository>(reportTemplateRepositoryProvider, templates);
        container.overrideWithValue<NotificationRepository>(notificationRepositoryProvider, notifications);
        container.overrideWithValue<Clock>(clockProvider, clock);
        // The profile use case reads the fake, whose `next` completion decides when, and with
        // what, a profile load answers.
        container.overrideWith(getCurrentLabProfileUseCaseProvider,
            [this](AppContainer &) { return std::make_shared<GetCurrentLabProfileUseCase>(profiles); });
        profiles->next.setValue(cityLab());
        // The branding loader sits over local file storage, the same storage the logo test writes
        // its image into.
        container.overrideWith(reportBrandingLoaderProvider, [](AppContainer &) {
            return std::make_shared<ReportBrandingLoader>(std::make_shared<LocalFileStorage>());
        });
        recordAuditInto(container, audit);

        // t1 marks r1 and r3 as having results; r2 and r4 stay pending, so r3 is the
        // representative of its group.
        const QDateTime t1(QDate(2026, 3, 7), QTime(10, 0), Qt::UTC);
        single = detail(QStringLiteral("r1"), QStringLiteral("CBC"), t1);
        three = {detail(QStringLiteral("r2"), QStringLiteral("LFT")),
            detail(QStringLiteral("r3"), QStringLiteral("TSH"), t1),
            detail(QStringLiteral("r4"), QStringLiteral("ESR"))};
        // All three share one display id, so the table groups them into a single combined row.
        for (ReportDetail &d : three)
            d.patientDisplayId = QStringLiteral("PT-00043");
        // Details are keyed by id. Inserting again under an id replaces the entry, as the WhatsApp
        // test does to blank the mobile number.
        reports->details.insert(single.id, single);
        QList<LabReport> list {listed(single, 42)};
        for (const ReportDetail &d : three) {
            reports->details.insert(d.id, d);
            list.append(listed(d, 43));
        }
        // The list order r1, r2, r3, r4 is the order the groups are built in and the order the
        // combined row requests details.
        reports->reports = list;
        billing->stored
            = {invoiceFor(QStringLiteral("PT-00042"), 500, 500), invoiceFor(QStringLiteral("PT-00043"), 900, 900)};

        NavigatorWindow &window = openWindow(QSize(1200, 700));
        screen = new QWidget;
        auto *layout = new QVBoxLayout(screen);
        // The table's actions are built from the screen and the container. The ReportRelease they
        // create ends up a child of the screen, which is why findChild finds it below.
        table = new ReportsTable(reportsTableActions(screen, container), screen);
        layout->addWidget(table);
        window.navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        // Four rows become two groups, one per display id, and press() looks rows up in them.
        table->setGroups(groupReportsByPatient(list));
        release = screen->findChild<ReportRelease *>();
        // A failed ASSERT here ends the test before its body runs.
        ASSERT_NE(release, nullptr);
    }
    // Closes the window first, then restores the online mode that SetUp switched away from.
    void TearDown() override
    {
        closeWindow();
        container.read(activeDataModeProvider)->setMode(DataMode::online);
        UiTest::TearDown();
    }

    // Presses an action of the row of `displayId`.
    void press(const QString &displayId, ReportsTable::Action action)
    {
        // Emits the table's own signal for the matching row, as a click on that row's button
        // would. An unknown display id emits nothing.
        for (int row = 0; row < table->groups().size(); ++row)
            if (table->groups().at(row).patientDisplayId() == displayId)
                Q_EMIT table->actionTriggered(row, action);
    }
    // True when the release object is gone, because its screen was destroyed, or when no run
    // exists for that action on that row.
    bool idle(ReleaseAction action, const QString &displayId) const
    {
        return !release || !release->isRunning(action, displayId);
    }
    void waitIdle(ReleaseAction action, const QString &displayId)
    {
        // An ASSERT inside a helper returns only from the helper; the calling test keeps running
        // after a failure here.
        ASSERT_TRUE(processEventsUntil([&] { return idle(action, displayId); }));
    }
    QStringList auditActions() const
    {
        QStringList out;
        for (const AuditAction &a : audit->actions)
            out << a.action;
        return out;
    }
    // The text of the floating message now showing on the navigator; empty while none is shown.
    QString message() const { return floatingMessage(window()->navigator()); }

    AppContainer container;
    std::shared_ptr<FakeReportRepository> reports = std::make_shared<FakeReportRepository>();
    std::shared_ptr<FakeBillingRepository> billing = std::make_shared<FakeBillingRepository>();
    std::shared_ptr<FakeReportTemplates> templates = std::make_shared<FakeReportTemplates>();
    std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
    std::shared_ptr<FakeLabProfileRepository> profiles = std::make_shared<FakeLabProfileRepository>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    // A fixed fake clock lets tests move time, for example to prove a message does not time out.
    std::shared_ptr<FakeClock> clock
        = std::make_shared<FakeClock>(QDateTime(QDate(2026, 6, 15), QTime(10, 0), Qt::UTC));
    // Stands in for the save and print dialogs. Its reply, gate and list of requests drive and
    // record every release in these tests.
    ScriptedPrinting printing;
    ReportDetail single;
    QList<ReportDetail> three;
    // QPointer fields turn null once their object is deleted, so idle() and the screen checks
    // never touch freed memory.
    QPointer<QWidget> screen;
    ReportsTable *table = nullptr;
    QPointer<ReportRelease> release;
};

// With a balance due, each of the three table actions shows the payment-pending message and stops.
// busyChanged never fires, no detail is loaded, no dialog is asked, nothing is sent and nothing is
// audited. This proves the payment check runs before any other step.
TEST_F(ReportReleaseTest, PaymentPendingStopsEveryActionBeforeAnyBusyState)
{
    // Replaces both seeded invoices. Only PT-00042 remains, with 300 of 500 unpaid.
    billing->stored = {invoiceFor(QStringLiteral("PT-00042"), 500, 200)};
    QSignalSpy busy(release.data(), &ReportRelease::busyChanged);
    for (const auto &[action, flag] : {std::pair {ReportsTable::pdfAction, ReleaseAction::pdf},
             std::pair {ReportsTable::printAction, ReleaseAction::print},
             std::pair {ReportsTable::whatsAppAction, ReleaseAction::whatsApp}}) {
        SCOPED_TRACE(int(action));
        press(QStringLiteral("PT-00042"), action);
        waitIdle(flag, QStringLiteral("PT-00042"));
        EXPECT_EQ(message(), kPaymentPendingMessage);
        // The message is dismissed and the test waits until it is gone, so the next action's
        // message cannot be mistaken for this one.
        window()->navigator()->messenger()->hideCurrent();
        ASSERT_TRUE(processEventsUntil([&] { return message().isEmpty(); }));
    }
    EXPECT_EQ(busy.count(), 0);
    EXPECT_TRUE(reports->detailRequests.isEmpty());
    EXPECT_TRUE(printing.asked.isEmpty());
    EXPECT_TRUE(notifications->whatsApp.isEmpty());
    EXPECT_TRUE(audit->actions.isEmpty());
}

// A cancelled save still records report.pdf_generated, because the document was built and offered
// under its file name, but it records no download. A kept save then adds a generated and a
// downloaded entry: three entries in total, in that order.
TEST_F(ReportReleaseTest, SaveDialogClosedKeepsOnlyTheGeneratedEntry)
{
    printing.reply = ScriptedPrinting::Answer::cancel;
    press(QStringLiteral("PT-00042"), ReportsTable::pdfAction);
    waitIdle(ReleaseAction::pdf, QStringLiteral("PT-00042"));
    // The audit entry can land after the run counts as idle, so the test waits for it separately.
    ASSERT_TRUE(processEventsUntil([&] { return !audit->actions.isEmpty(); }));
    EXPECT_EQ(printing.names(), QStringList({"PT-00042_CBC_report.pdf"}));
    EXPECT_EQ(printing.count(ScriptedPrinting::Way::saveAs), 1);
    EXPECT_TRUE(printing.lastPdf().startsWith("%PDF"));
    EXPECT_EQ(auditActions(), QStringList({"report.pdf_generated"}));
    EXPECT_EQ(audit->actions.first().description, QStringLiteral("Generated PDF for CBC \u2014 Asha Verma (PT-00042)"));

    printing.reply = ScriptedPrinting::Answer::keep;
    press(QStringLiteral("PT-00042"), ReportsTable::pdfAction);
    ASSERT_TRUE(processEventsUntil([&] { return audit->actions.size() == 3; }));
    EXPECT_EQ(auditActions(), QStringList({"report.pdf_generated", "report.pdf_generated", "report.pdf_downloaded"}));
    EXPECT_TRUE(message().isEmpty()); // no success message
}

// The combined row loads its details in list order. It offers one combined file. Both of its
// entries, generated and downloaded, name r3 as the entity, because r3 alone has a result time,
// and they carry a test count of 3 in metadata and description.
TEST_F(ReportReleaseTest, CombinedRowLoadsTheGroupInOrderAndFilesUnderTheRepresentative)
{
    press(QStringLiteral("PT-00043"), ReportsTable::pdfAction);
    ASSERT_TRUE(processEventsUntil([&] { return audit->actions.size() == 2; }));
    EXPECT_EQ(reports->detailRequests, QStringList({"r2", "r3", "r4"}));
    EXPECT_EQ(printing.names(), QStringList({"PT-00043_combined_report.pdf"}));
    for (const AuditAction &a : audit->actions) {
        EXPECT_EQ(a.entityId, QStringLiteral("r3")); // the one with a result time
        EXPECT_EQ(a.metadata, Json({{"tests", 3}}));
        EXPECT_TRUE(a.description.contains(QStringLiteral("3 tests")));
    }
}

// Cancelling the print dialog asks once, sends no pages, shows no message, audits nothing, and
// leaves the row not busy.
TEST_F(ReportReleaseTest, PrintDialogCancelledRecordsAndShowsNothing)
{
    printing.reply = ScriptedPrinting::Answer::cancel;
    press(QStringLiteral("PT-00042"), ReportsTable::printAction);
    waitIdle(ReleaseAction::print, QStringLiteral("PT-00042"));
    EXPECT_EQ(printing.count(ScriptedPrinting::Way::print), 1);
    EXPECT_TRUE(printing.output().isEmpty());
    EXPECT_TRUE(message().isEmpty());
    // One more turn of the event loop, so a late audit entry would show up before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(audit->actions.isEmpty());
    EXPECT_FALSE(release->isBusy(ReleaseAction::print, QStringLiteral("PT-00042")));
}

// A dialog or printer that fails: the table's sentence, nothing recorded as done, and the next
// press releases the document.
TEST_F(ReportReleaseTest, AFailingSaveOrPrintShowsTheTablesSentenceAndTheNextPressReleases)
{
    struct Case
    {
        const char *name;
        ReportsTable::Action action;
        ReleaseAction flag;
        QString message;
        QStringList failed; // the audit after the failure
        QString done; // what the next press records last
    };
    for (const Case &c : {Case {"save", ReportsTable::pdfAction, ReleaseAction::pdf,
                              QStringLiteral("Unable to generate the PDF right now."), {"report.pdf_generated"},
                              QStringLiteral("report.pdf_downloaded")},
             Case {"print", ReportsTable::printAction, ReleaseAction::print,
                 QStringLiteral("Unable to print this report right now."), {}, QStringLiteral("report.printed")}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty audit, so its expected lists hold only its own entries.
        audit->actions.clear();
        printing.reply = ScriptedPrinting::Answer::fail;
        press(QStringLiteral("PT-00042"), c.action);
        // The failure message can appear before the run is idle, so the test waits for the message
        // first.
        ASSERT_TRUE(processEventsUntil([&] { return !message().isEmpty(); }));
        EXPECT_EQ(message(), c.message);
        waitIdle(c.flag, QStringLiteral("PT-00042"));
        QCoreApplication::processEvents();
        EXPECT_EQ(auditActions(), c.failed);
        window()->navigator()->messenger()->hideCurrent();
        ASSERT_TRUE(processEventsUntil([&] { return message().isEmpty(); }));

        // With the fake now keeping the document, the same press succeeds, records `done` last and
        // shows no message.
        printing.reply = ScriptedPrinting::Answer::keep;
        press(QStringLiteral("PT-00042"), c.action);
        ASSERT_TRUE(
            processEventsUntil([&] { return !audit->actions.isEmpty() && audit->actions.last().action == c.done; }));
        EXPECT_TRUE(message().isEmpty());
    }
}

// A print on a PDF printer, then a save of the same report, must give the same page count and the
// same words. The first printed page must contain the parameter name. The comparison is skipped
// when pdftotext is not available to extract text.
TEST_F(ReportReleaseTest, APrintJobOnAPdfPrinterCarriesTheSavedDocumentsText)
{
    press(QStringLiteral("PT-00042"), ReportsTable::printAction);
    ASSERT_TRUE(processEventsUntil([&] { return audit->actions.size() == 1; }));
    EXPECT_EQ(auditActions(), QStringList({"report.printed"}));
    EXPECT_EQ(audit->actions.first().description, QStringLiteral("Printed CBC \u2014 Asha Verma (PT-00042)"));
    EXPECT_EQ(printing.names(), QStringList({"PT-00042_CBC_report.pdf"}));
    const QByteArray printedPdf = printing.output();

    press(QStringLiteral("PT-00042"), ReportsTable::pdfAction);
    // Three entries: printed, then the save's generated and downloaded.
    ASSERT_TRUE(processEventsUntil([&] { return audit->actions.size() == 3; }));
    const std::optional<QStringList> printedText = pdfPagesText(printedPdf);
    const std::optional<QStringList> savedText = pdfPagesText(printing.lastPdf());
    if (!printedText || !savedText)
        GTEST_SKIP() << "pdftotext is not installed";
    ASSERT_FALSE(printedText->isEmpty());
    EXPECT_EQ(printedText->size(), savedText->size());
    // Pages are joined and whitespace is collapsed before splitting on spaces, so differences in
    // line breaks between printer output and file do not count.
    const auto words
        = [](const QStringList &pages) { return pages.join(QLatin1Char(' ')).simplified().split(QLatin1Char(' ')); };
    EXPECT_EQ(words(*printedText), words(*savedText));
    EXPECT_TRUE(printedText->first().contains(QStringLiteral("Haemoglobin")));
}

// The gate holds the first save dialog open. A second press on the same row starts nothing, while
// another row starts its own run, so runs are tracked per row and action. r1 appears once in the
// detail requests, followed by PT-00043's three.
TEST_F(ReportReleaseTest, ASecondPressWhileTheActionRunsStartsNothingOnThatRow)
{
    printing.gate = Completion<void>();
    press(QStringLiteral("PT-00042"), ReportsTable::pdfAction);
    // Waits until the first dialog is asked, so that row is truly running before the second press.
    ASSERT_TRUE(processEventsUntil([&] { return printing.asked.size() == 1; }));
    press(QStringLiteral("PT-00042"), ReportsTable::pdfAction);
    press(QStringLiteral("PT-00043"), ReportsTable::pdfAction);
    ASSERT_TRUE(processEventsUntil([&] { return printing.asked.size() == 2; }));
    EXPECT_EQ(reports->detailRequests, QStringList({"r1", "r2", "r3", "r4"}));
    // Completing the gate lets every held dialog answer, so both rows can finish.
    printing.gate->setValue();
    waitIdle(ReleaseAction::pdf, QStringLiteral("PT-00042"));
    waitIdle(ReleaseAction::pdf, QStringLiteral("PT-00043"));
    EXPECT_EQ(printing.asked.size(), 2);
}

// A ReportFailure raised while loading shows its own text on the table. Otherwise failureMessage
// chooses a sentence from the caller and the action: a generic exception or a null exception
// pointer still gets a sentence. The report view adds "Please try again." even for a
// ReportFailure. Patient history's PDF wording is about the combined PDF.
TEST_F(ReportReleaseTest, FailuresShowTheReportFailureElseTheTablesSentence)
{
    // Loading r1 now throws, so the print fails before any dialog.
    reports->detailFailures.insert(
        QStringLiteral("r1"), std::make_exception_ptr(ReportFailure(QStringLiteral("Report gone."))));
    press(QStringLiteral("PT-00042"), ReportsTable::printAction);
    ASSERT_TRUE(processEventsUntil([&] { return !message().isEmpty(); }));
    EXPECT_EQ(message(), QStringLiteral("Report gone."));
    EXPECT_EQ(report_release::failureMessage(
                  ReleaseCaller::reportsTable, ReleaseAction::pdf, std::make_exception_ptr(std::runtime_error("x"))),
        QStringLiteral("Unable to generate the PDF right now."));
    EXPECT_EQ(report_release::failureMessage(ReleaseCaller::reportsTable, ReleaseAction::whatsApp, nullptr),
        QStringLiteral("Unable to load this report right now."));
    EXPECT_EQ(report_release::failureMessage(ReleaseCaller::reportView, ReleaseAction::print,
                  std::make_exception_ptr(ReportFailure(QStringLiteral("Report gone.")))),
        QStringLiteral("Unable to print this report right now. Please try again."));
    EXPECT_EQ(report_release::failureMessage(ReleaseCaller::patientHistory, ReleaseAction::pdf, nullptr),
        QStringLiteral("Unable to generate the combined PDF right now."));
    waitIdle(ReleaseAction::print, QStringLiteral("PT-00042"));
    // A failed load records nothing.
    EXPECT_TRUE(audit->actions.isEmpty());
}

// A mobile number made only of spaces counts as none: the no-mobile message is shown and nothing
// is sent.
TEST_F(ReportReleaseTest, WhatsAppWithoutAMobileSendsNothing)
{
    single.mobileNumber = QStringLiteral("   ");
    reports->details.insert(single.id, single);
    press(QStringLiteral("PT-00042"), ReportsTable::whatsAppAction);
    waitIdle(ReleaseAction::whatsApp, QStringLiteral("PT-00042"));
    EXPECT_EQ(message(), whatsapp_report::kNoMobile);
    EXPECT_TRUE(notifications->whatsApp.isEmpty());
}

// The first send is answered as failed with a reason. That reason is shown with a Retry action and
// stays after ten fake seconds. Retrying sends again, shows the sent message and audits exactly
// once. The send names the combined file and representative r3, while the audit entry names r2,
// the group's first report.
TEST_F(ReportReleaseTest, AFailedWhatsAppOffersRetryAndASuccessfulRetryIsAuditedOnce)
{
    notifications->whatsAppAnswers
        = {NotificationRecord {NotificationStatus::failed, QStringLiteral("Number not on WhatsApp.")}};
    press(QStringLiteral("PT-00043"), ReportsTable::whatsAppAction);
    waitIdle(ReleaseAction::whatsApp, QStringLiteral("PT-00043"));
    ASSERT_EQ(notifications->whatsApp.size(), 1);
    const WhatsAppReport &sent = notifications->whatsApp.first();
    EXPECT_EQ(sent.fileName, QStringLiteral("PT-00043_combined_report.pdf"));
    EXPECT_EQ(sent.reportId, QStringLiteral("r3"));
    EXPECT_EQ(sent.phoneNumber, QStringLiteral("+91 98765 43210"));
    EXPECT_EQ(sent.caption, QStringLiteral("Your laboratory report from City Diagnostics is attached."));
    FloatingMessenger *messenger = window()->navigator()->messenger();
    // The messenger now reads the fake clock, so advancing it tests whether the message would hide
    // on its own.
    messenger->setClock(clock.get());
    EXPECT_EQ(message(), QStringLiteral("Number not on WhatsApp."));
    EXPECT_EQ(messenger->currentActionText(), QStringLiteral("Retry"));
    clock->advance(std::chrono::seconds(10)); // stays until acted on
    EXPECT_EQ(message(), QStringLiteral("Number not on WhatsApp."));
    EXPECT_TRUE(audit->actions.isEmpty());

    messenger->triggerAction();
    ASSERT_TRUE(processEventsUntil([&] { return message() == whatsapp_report::kSent; }));
    EXPECT_EQ(notifications->whatsApp.size(), 2);
    ASSERT_TRUE(processEventsUntil([&] { return audit->actions.size() == 1; }));
    EXPECT_EQ(audit->actions.first().action, QStringLiteral("report.sent_whatsapp"));
    EXPECT_EQ(audit->actions.first().entityId, QStringLiteral("r2")); // the first report
    EXPECT_EQ(
        audit->actions.first().description, QStringLiteral("Sent via WhatsApp: 3 tests \u2014 Asha Verma (PT-00043)"));
}

// A failure to record the notification is shown with its own text and offers no Retry action.
TEST_F(ReportReleaseTest, WhatsAppRecordingFailureHasNoRetry)
{
    notifications->whatsAppFailure = std::make_exception_ptr(NotificationFailure(notification_failure::kRecord));
    press(QStringLiteral("PT-00042"), ReportsTable::whatsAppAction);
    waitIdle(ReleaseAction::whatsApp, QStringLiteral("PT-00042"));
    EXPECT_EQ(message(), notification_failure::kRecord);
    EXPECT_TRUE(window()->navigator()->messenger()->currentActionText().isEmpty());
}

// The gate holds the send while the screen is popped. Once the send completes, no message is shown
// and nothing is audited for the closed screen. Two turns of the event loop let queued follow-up
// work run before the checks.
TEST_F(ReportReleaseTest, WhatsAppWithTheScreenClosedMeanwhileShowsAndAuditsNothing)
{
    notifications->gate = Completion<void>();
    press(QStringLiteral("PT-00042"), ReportsTable::whatsAppAction);
    ASSERT_TRUE(processEventsUntil([&] { return notifications->whatsApp.size() == 1; }));
    window()->navigator()->pop();
    ASSERT_TRUE(processEventsUntil([&] { return !isStillShown(screen); }));
    notifications->gate->setValue();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(message().isEmpty());
    EXPECT_TRUE(audit->actions.isEmpty());
}

// In the report view, only the PDF button is disabled while its own run is in progress; print
// stays enabled. A second PDF request starts nothing: one dialog request in total, and the button
// is enabled again after the gate opens.
TEST_F(ReportReleaseTest, AViewsBusyButtonIsItsOwnAndASecondPressStartsNothing)
{
    auto *view = new ReportViewScreen(container, single.id);
    window()->navigator()->push(view, RouteOptions {RouteKind::Page, Transition::none()});
    // The view's buttons exist only once the report has loaded.
    ASSERT_TRUE(processEventsUntil([&] { return view->buttons() != nullptr; }));
    printing.gate = Completion<void>();
    QAbstractButton *pdf = view->buttons()->button(ReleaseAction::pdf);
    QAbstractButton *print = view->buttons()->button(ReleaseAction::print);
    view->handleGeneratePdf();
    ASSERT_TRUE(processEventsUntil([&] { return printing.asked.size() == 1; }));
    EXPECT_FALSE(pdf->isEnabled());
    EXPECT_TRUE(print->isEnabled());
    view->handleGeneratePdf();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->release()->isRunning(ReleaseAction::pdf), true);
    printing.gate->setValue();
    ASSERT_TRUE(processEventsUntil([&] { return !view->release()->isRunning(ReleaseAction::pdf); }));
    EXPECT_EQ(printing.asked.size(), 1);
    EXPECT_TRUE(pdf->isEnabled());
}

// ---- every way a document leaves -----------------------------------------------------------

// Each way a user releases a document, and the document it made.
enum class Path {
    tablePdf,
    tableCombinedPdf,
    tablePrint,
    tableWhatsApp,
    viewPdf,
    viewPrint,
    viewWhatsApp,
    multiTestPdf,
    multiTestPrint,
    multiTestWhatsApp,
    historyPdf,
    // The only path that is not a report: a billing invoice receipt, which skips the template and
    // verification-link cases.
    receipt,
};

struct PathCase
{
    const char *name;
    Path path;
};

// Report paths only. allPaths() adds the receipt, so tests that do not apply to receipts iterate
// this list.
const std::vector<PathCase> kReportPaths {
    {"reports table: PDF of one report", Path::tablePdf},
    {"reports table: combined PDF", Path::tableCombinedPdf},
    {"reports table: print", Path::tablePrint},
    {"reports table: WhatsApp", Path::tableWhatsApp},
    {"report view: PDF", Path::viewPdf},
    {"report view: print", Path::viewPrint},
    {"report view: WhatsApp", Path::viewWhatsApp},
    {"multi-test view: PDF", Path::multiTestPdf},
    {"multi-test view: print", Path::multiTestPrint},
    {"multi-test view: WhatsApp", Path::multiTestWhatsApp},
    {"patient history: combined PDF", Path::historyPdf},
};

std::vector<PathCase> allPaths()
{
    std::vector<PathCase> paths = kReportPaths;
    paths.push_back({"billing: receipt", Path::receipt});
    return paths;
}

class ReleasePathsTest : public ReportReleaseTest
{
protected:
    void SetUp() override { ReportReleaseTest::SetUp(); }

    // Print paths are checked by the printer output; the receipt is not in this set, yet it still
    // goes out through the print way.
    static bool isPrint(Path path)
    {
        return path == Path::tablePrint || path == Path::viewPrint || path == Path::multiTestPrint;
    }
    // WhatsApp paths produce their document as the bytes attached to the recorded send, not
    // through the printing fake.
    static bool isWhatsApp(Path path)
    {
        return path == Path::tableWhatsApp || path == Path::viewWhatsApp || path == Path::multiTestWhatsApp;
    }

    // Back to the table with nothing recorded, and the lab profile not loaded yet (nobody has
    // watched it: it loads when first asked for and answers once `profiles->next` is set).
    void freshStart()
    {
        // Pops until the table is on top or nothing more can be popped, which stops the loop if
        // the table itself is gone.
        while (window()->navigator()->topScreen() != screen && window()->navigator()->pop()) { }
        FloatingMessenger *messenger = window()->navigator()->messenger();
        // Hides queued and showing messages, at most twenty times, so a previous path's messages
        // cannot leak into the next path's checks.
        for (int i = 0; i < 20 && (messenger->isShowing() || messenger->pendingCount() > 0); ++i) {
            messenger->hideCurrent();
            QCoreApplication::processEvents();
        }
        // Flushes deferred deletes, so popped screens are destroyed before the next path starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        printing.clear();
        notifications->whatsApp.clear();
        audit->actions.clear();
        // A new, unanswered completion plus invalidated providers: the next read loads the profile
        // afresh and waits until a test sets it.
        profiles->next = Completion<LabProfile>();
        container.invalidate(labProfileProvider);
        // The templates controller is invalidated too, so templates load again and pick up any
        // loadFailure the test has set.
        container.invalidate(reportTemplatesControllerProvider);
    }

    template<typename Screen>
    Screen *open(Screen *page)
    {
        window()->navigator()->push(page, RouteOptions {RouteKind::Page, Transition::none()});
        return page;
    }

    // Starts the path's action as a user would.
    void start(Path path)
    {
        switch (path) {
        case Path::tablePdf:
            return press(QStringLiteral("PT-00042"), ReportsTable::pdfAction);
        case Path::tableCombinedPdf:
            return press(QStringLiteral("PT-00043"), ReportsTable::pdfAction);
        case Path::tablePrint:
            return press(QStringLiteral("PT-00042"), ReportsTable::printAction);
        case Path::tableWhatsApp:
            return press(QStringLiteral("PT-00042"), ReportsTable::whatsAppAction);
        case Path::viewPdf:
        case Path::viewPrint:
        case Path::viewWhatsApp: {
            auto *view = open(new ReportViewScreen(container, single.id));
            ASSERT_TRUE(processEventsUntil([&] { return view->buttons() != nullptr; }));
            // Chooses the handler that matches the path, as the matching button would.
            return path == Path::viewPdf  ? view->handleGeneratePdf()
                : path == Path::viewPrint ? view->handleDirectPrint()
                                          : view->handleSendWhatsApp();
        }
        case Path::multiTestPdf:
        case Path::multiTestPrint:
        case Path::multiTestWhatsApp: {
            // The multi-test view is opened over PT-00043's three reports.
            auto *view = open(new MultiTestReportViewScreen(container, {"r2", "r3", "r4"}));
            ASSERT_TRUE(processEventsUntil([&] { return view->buttons() != nullptr; }));
            return path == Path::multiTestPdf  ? view->handleGeneratePdf()
                : path == Path::multiTestPrint ? view->handleDirectPrint()
                                               : view->handleSendWhatsApp();
        }
        case Path::historyPdf: {
            // The patient matches the seeded rows (p43, number 43) and selects the group's three
            // tests in order.
            Patient patient;
            patient.id = QStringLiteral("p43");
            patient.patientNumber = 43;
            patient.fullName = QStringLiteral("Asha Verma");
            patient.selectedTests = {QStringLiteral("LFT"), QStringLiteral("TSH"), QStringLiteral("ESR")};
            auto *history = open(new PatientHistoryScreen(container, patient));
            // The combined action is started only once the history content is showing.
            ASSERT_TRUE(
                processEventsUntil([&] { return history->content() == PatientHistoryScreen::Content::history; }));
            return history->handleGenerateCombined();
        }
        case Path::receipt: {
            // Opens the invoice dialog for the first stored invoice without awaiting its result.
            fireAndForget(
                showInvoiceDetailDialog(container, screen, billing->stored.first()), QStringLiteral("test: invoice"));
            InvoiceDetailDialog *dialog = nullptr;
            // Waits until the dialog is on top and its receipt button is enabled, then clicks it.
            ASSERT_TRUE(processEventsUntil([&] {
                dialog = qobject_cast<InvoiceDetailDialog *>(window()->navigator()->topScreen());
                return dialog && dialog->receiptButton() && dialog->receiptButton()->isEnabled();
            }));
            dialog->receiptButton()->click();
            return;
        }
        }
    }

    // The document the path made; empty while it made none.
    QByteArray made(Path path) const
    {
        // WhatsApp: the PDF attached to the latest recorded send.
        if (isWhatsApp(path))
            return notifications->whatsApp.isEmpty() ? QByteArray() : notifications->whatsApp.last().pdfBytes;
        if (isPrint(path))
            return printing.output(); // the pages as the printer got them
        // Saves and the receipt: the latest PDF handed to the printing fake.
        return printing.lastPdf();
    }

    // A few turns of the event loop: enough for any document of these fakes to be made.
    static void settle()
    {
        // A fixed number of turns; none of these fakes needs more to finish a document.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
    }
};

// With the profile unanswered, no path makes a document or shows a message. Once the profile is
// set, every document names the lab, its address and its phone. Report documents also carry a
// "Generated by:" line, and a WhatsApp caption names the lab.
TEST_F(ReleasePathsTest, EveryDocumentWaitsForTheLabProfileAndNamesTheLab)
{
    for (const PathCase &c : allPaths()) {
        SCOPED_TRACE(c.name);
        freshStart();
        start(c.path);
        settle();
        EXPECT_TRUE(made(c.path).isEmpty()) << "a document made while the lab profile was still loading";
        EXPECT_TRUE(message().isEmpty()) << message().toStdString();

        profiles->next.setValue(cityLab());
        // The same path continues on its own once the profile arrives; no second press is needed.
        ASSERT_TRUE(processEventsUntil([&] { return !made(c.path).isEmpty(); }));
        const std::optional<QStringList> pages = pdfPagesText(made(c.path));
        if (!pages)
            GTEST_SKIP() << "pdftotext is not installed";
        const QString text = pages->join(QLatin1Char('\n'));
        for (const char *expected : {"City Diagnostics", "12 Lake Road, Pune", "+91 20 5550 1234"})
            EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
        if (c.path != Path::receipt) {
            EXPECT_TRUE(text.contains(QStringLiteral("Generated by: City Diagnostics"))) << text.toStdString();
        }
        if (isWhatsApp(c.path)) {
            EXPECT_EQ(notifications->whatsApp.last().caption,
                QStringLiteral("Your laboratory report from City Diagnostics is attached."));
        }
    }
}

// Notes every real save or print dialog shown while it lives, and closes it so nothing waits on it.
class RealDialogWatch : public QObject
{
public:
    RealDialogWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~RealDialogWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    QStringList shown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (event->type() == QEvent::Show && dialog
            && (qobject_cast<QFileDialog *>(dialog) || qobject_cast<QAbstractPrintDialog *>(dialog))) {
            shown << QString::fromLatin1(dialog->metaObject()->className());
            // Queued, so the reject runs after the show event has been delivered and the dialog's
            // event loop has started.
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        }
        // Returning false lets every event, Show included, pass on unchanged.
        return false;
    }
};

// Saving and printing are one service with one fake: with it in place every document reaches it,
// the way each path asks for, and no real dialog opens.
TEST_F(ReleasePathsTest, EveryWayOutReachesTheOnePrintingFakeAndNoRealDialog)
{
    RealDialogWatch realDialogs;
    for (const PathCase &c : allPaths()) {
        if (isWhatsApp(c.path))
            continue;
        SCOPED_TRACE(c.name);
        freshStart();
        profiles->next.setValue(cityLab());
        start(c.path);
        // Stops on either outcome, so a real dialog fails the test at once instead of waiting out
        // the timeout.
        ASSERT_TRUE(processEventsUntil([&] { return !made(c.path).isEmpty() || !realDialogs.shown.isEmpty(); }));
        ASSERT_TRUE(realDialogs.shown.isEmpty()) << realDialogs.shown.join(", ").toStdString();
        const ScriptedPrinting::Way way
            = isPrint(c.path) || c.path == Path::receipt ? ScriptedPrinting::Way::print : ScriptedPrinting::Way::saveAs;
        ASSERT_EQ(printing.asked.size(), 1);
        EXPECT_EQ(printing.asked[0].way, way);
        EXPECT_TRUE(printing.asked[0].pdf.startsWith("%PDF"));
    }
}

// For each failure kind and path, the message names what failed: the profile, the templates, or,
// for the receipt, the profile. Nothing is made, printed or audited. After recovery the same press
// makes the document, so a failed load is not kept.
TEST_F(ReleasePathsTest, NoDocumentLeavesWhenTheLabsSettingsCannotBeLoadedAndTheNextPressLoadsThemAgain)
{
    const QString noProfile
        = QStringLiteral("The lab's profile could not be loaded, so the report was not made. Please try again.");
    const QString noTemplates = QStringLiteral(
        "The lab's report templates could not be loaded, so the report was not made. Please try again.");
    const QString noReceipt
        = QStringLiteral("The lab's profile could not be loaded, so the receipt was not made. Please try again.");
    struct Failure
    {
        const char *name;
        bool profileFails;
    };
    for (const Failure &failure :
        {Failure {"the profile fails to load", true}, Failure {"the templates fail", false}}) {
        for (const PathCase &c : allPaths()) {
            if (c.path == Path::receipt && !failure.profileFails)
                continue; // a receipt carries no template
            SCOPED_TRACE(std::string(failure.name) + ": " + c.name);
            freshStart();
            // A failed profile load is set as an error on the completion; otherwise the profile
            // loads and the template repository throws.
            if (failure.profileFails)
                profiles->next.setError(std::make_exception_ptr(
                    LabProfileFailure(QStringLiteral("Unable to load your lab profile right now."))));
            else {
                profiles->next.setValue(cityLab());
                templates->loadFailure = std::make_exception_ptr(ReportTemplateFailure(report_template_failure::kLoad));
            }
            start(c.path);
            ASSERT_TRUE(processEventsUntil([&] { return !message().isEmpty(); }));
            // Receipts have their own profile message; report paths pick the profile or template
            // message.
            EXPECT_EQ(message(), c.path == Path::receipt ? noReceipt : failure.profileFails ? noProfile : noTemplates);
            settle();
            EXPECT_TRUE(made(c.path).isEmpty());
            EXPECT_EQ(printing.count(ScriptedPrinting::Way::print), 0);
            EXPECT_TRUE(audit->actions.isEmpty());

            // The way back: once the lab's settings load again, the same press makes the document.
            window()->navigator()->messenger()->hideCurrent();
            ASSERT_TRUE(processEventsUntil([&] { return message().isEmpty(); }));
            // A fresh completion holding the profile, so the next read finds a value rather than
            // the stored error.
            profiles->next = Completion<LabProfile>();
            profiles->next.setValue(cityLab());
            templates->loadFailure = nullptr;
            if (c.path == Path::receipt) {
                // The receipt dialog stays open after the failure, so the retry clicks it again
                // once it is no longer busy.
                auto *dialog = qobject_cast<InvoiceDetailDialog *>(window()->navigator()->topScreen());
                ASSERT_TRUE(dialog);
                ASSERT_TRUE(processEventsUntil([&] { return !dialog->isBusy(); }));
                dialog->receiptButton()->click();
            } else {
                while (window()->navigator()->topScreen() != screen && window()->navigator()->pop()) { }
                start(c.path);
            }
            ASSERT_TRUE(processEventsUntil([&] { return !made(c.path).isEmpty(); }));
        }
    }
}

// The audit use case is built per mode. While a dialog is held open, the mode changes to online.
// The running action must keep the use case it started with alive and record into the offline
// audit, while the online audit stays empty.
TEST_F(ReleasePathsTest, TheAuditOfAnActionOutlivesAChangeOfModeWhileItsDialogIsOpen)
{
    // The use case of each mode, as the container builds it afresh after a change of mode.
    auto onlineAudit = std::make_shared<RecordingAuditRepository>();
    std::weak_ptr<LogAuditActionUseCase> built;
    // The factory keeps a weak pointer to each use case it builds, so the test can check lifetime
    // without extending it.
    container.overrideWith(logAuditActionUseCaseProvider, [&](AppContainer &c) {
        auto useCase
            = std::make_shared<LogAuditActionUseCase>(watchDataMode(c) == DataMode::offline ? audit : onlineAudit);
        built = useCase;
        return useCase;
    });
    struct Case
    {
        const char *name;
        ReportsTable::Action action;
        QString recorded;
    };
    for (const Case &c : {Case {"the save dialog", ReportsTable::pdfAction, QStringLiteral("report.pdf_downloaded")},
             Case {"the print dialog", ReportsTable::printAction, QStringLiteral("report.printed")}}) {
        SCOPED_TRACE(c.name);
        freshStart();
        profiles->next.setValue(cityLab());
        container.read(activeDataModeProvider)->setMode(DataMode::offline);
        // Emplaces a gate and keeps a reference, so this case's dialog waits until the test opens
        // it.
        Completion<void> &gate = printing.gate.emplace();
        press(QStringLiteral("PT-00042"), c.action);
        ASSERT_TRUE(processEventsUntil([&] { return !printing.asked.isEmpty(); }));
        // Copied now, because a rebuild after the mode change overwrites `built`.
        const std::weak_ptr<LogAuditActionUseCase> held = built;
        ASSERT_FALSE(held.expired());

        container.read(activeDataModeProvider)->setMode(DataMode::online);
        QCoreApplication::processEvents();
        EXPECT_FALSE(held.expired()) << "the flow must hold the use case it records with";
        gate.setValue();
        ASSERT_TRUE(processEventsUntil([&] {
            return std::any_of(audit->actions.begin(), audit->actions.end(),
                [&](const AuditAction &a) { return a.action == c.recorded; });
        })) << "recorded for the session the action began in";
        EXPECT_TRUE(onlineAudit->actions.isEmpty());
        waitIdle(c.action == ReportsTable::pdfAction ? ReleaseAction::pdf : ReleaseAction::print,
            QStringLiteral("PT-00042"));
        // Clears the gate, so later dialogs answer at once.
        printing.gate.reset();
    }
    // Returns to the offline mode the fixture expects.
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    recordAuditInto(container, audit); // the factory above refers to this test's locals
}

// Text of every label under the root, searched below for the lab name shown on screen.
QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// An empty, space-only, or non-breaking-space-and-tab lab name is replaced by one fallback name.
// The same name appears in the view header, in the page brand row, and in each PDF's "Generated
// by:" line.
TEST_F(ReleasePathsTest, ALabNameIsShownOnScreenAsEveryDocumentPrintsIt)
{
    // Installs a lab-name source that reads from the lab profile, used by the brand row below.
    installLabProfileNameSource(container);
    struct Case
    {
        QString stored;
        QString named;
    };
    for (const Case &c : {Case {QStringLiteral("City Diagnostics"), QStringLiteral("City Diagnostics")},
             Case {QString(), QStringLiteral("Quorvel")}, Case {QStringLiteral("   "), QStringLiteral("Quorvel")},
             Case {QStringLiteral("\u00A0\t"), QStringLiteral("Quorvel")}}) {
        SCOPED_TRACE(c.stored.toStdString());
        freshStart();
        LabProfile lab = cityLab();
        lab.labName = c.stored;
        profiles->next.setValue(lab);
        auto *view = open(new ReportViewScreen(container, single.id));
        // Waits for both the header and a loaded profile, then one more turn so the header shows
        // the loaded name.
        ASSERT_TRUE(processEventsUntil(
            [&] { return view->header() && container.read(labProfileProvider)->value().hasValue(); }));
        QCoreApplication::processEvents();
        const QStringList onScreen = labelTexts(view->header());
        EXPECT_TRUE(onScreen.contains(c.named)) << onScreen.join(" | ").toStdString();
        // When a blank name was stored, its raw text must not appear. An empty name is excluded,
        // because every label's text could match it.
        if (c.stored != c.named && !c.stored.isEmpty()) {
            EXPECT_FALSE(onScreen.contains(c.stored)) << "a blank name shown as it is";
        }

        // The page headers' brand row.
        std::shared_ptr<LabNameSource> source = container.read(labNameSourceProvider);
        // The value returned by keepAlive is held for the rest of the iteration, while the brand
        // row reads the name.
        const std::shared_ptr<void> shown = source->keepAlive();
        LabBrandRow row(source->labName());
        EXPECT_EQ(row.shownName(), c.named);

        view->handleGeneratePdf();
        ASSERT_TRUE(processEventsUntil([&] { return !printing.lastPdf().isEmpty(); }));
        const std::optional<QStringList> pages = pdfPagesText(printing.lastPdf());
        if (!pages)
            GTEST_SKIP() << "pdftotext is not installed";
        EXPECT_TRUE(pages->join('\n').contains(QStringLiteral("Generated by: ") + c.named));
    }
}

// A small dark green PNG is stored as the lab logo. With the file present, both views show a
// labLogo label whose centre pixel is that green, and no AppLogo. With no logo, or a path whose
// file is missing, neither view shows labLogo and both show AppLogo.
TEST_F(ReleasePathsTest, TheReportViewsShowTheLabsLogoAndTheProductMarkWithoutOne)
{
    const QByteArray png = plainImage(QSize(64, 32), "PNG", Qt::darkGreen);
    const QString logoPath = runTask(container.read(localFileStorageProvider)
                                         ->saveBrandingImage(png, QString::fromLatin1(LocalFileStorage::kLabLogoTag)));
    struct Case
    {
        const char *name;
        std::optional<QString> logoPath;
    };
    for (const Case &c : {Case {"a logo on file", logoPath}, Case {"no logo", std::nullopt},
             Case {"a logo file that is gone", logoPath + QStringLiteral(".gone")}}) {
        for (const bool multiTest : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (multiTest ? " (multi-test view)" : " (report view)"));
            freshStart();
            LabProfile lab = cityLab();
            lab.logoPath = c.logoPath;
            profiles->next.setValue(lab);
            // The cast gives both branches of the conditional the same widget type.
            QWidget *view = multiTest
                ? static_cast<QWidget *>(open(new MultiTestReportViewScreen(container, {"r2", "r3"})))
                : open(new ReportViewScreen(container, single.id));
            // Only the stored path expects a logo; the ".gone" path names a file that does not
            // exist.
            const bool expectLogo = c.logoPath == logoPath;
            ASSERT_TRUE(processEventsUntil([&] {
                // A logo label ends the wait. Without a logo, the wait ends once AppLogo shows and
                // the profile has loaded, since only then is its absence final.
                return view->findChild<QLabel *>(QStringLiteral("labLogo")) != nullptr
                    || (!expectLogo && view->findChild<AppLogo *>() != nullptr
                        && container.read(labProfileProvider)->value().hasValue());
            }));
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // pages replaced meanwhile
            QLabel *logo = view->findChild<QLabel *>(QStringLiteral("labLogo"));
            if (expectLogo) {
                ASSERT_TRUE(logo);
                EXPECT_FALSE(logo->pixmap().isNull());
                // The centre pixel is checked, so scaling at the edges cannot change the colour
                // read.
                EXPECT_EQ(logo->pixmap().toImage().pixelColor(logo->pixmap().width() / 2, logo->pixmap().height() / 2),
                    QColor(Qt::darkGreen));
                EXPECT_EQ(view->findChild<AppLogo *>(), nullptr);
            } else {
                EXPECT_EQ(logo, nullptr);
                EXPECT_NE(view->findChild<AppLogo *>(), nullptr);
            }
        }
    }
}

// Online every report carries its verification QR: when its link cannot be made, no document
// goes out and nothing is recorded as done.
class OnlineReleaseTest : public ReleasePathsTest
{
protected:
    void SetUp() override
    {
        ReleasePathsTest::SetUp();
        // The fake transport runs on the same fake clock as the rest of the fixture.
        transport = std::make_shared<FakeHttpTransport>(*clock);
        // The backend client uses the test URL and key over the fake transport, so no real network
        // is reached.
        container.overrideWithValue(supabaseClientProvider,
            BackendClient::create(
                BackendClientOptions {QString::fromLatin1(kTestBackendUrl), QString::fromLatin1(kTestKey)}, transport,
                std::make_shared<RecordingSessionStore>(), *clock));
        container.read(activeDataModeProvider)->setMode(DataMode::online);
        DotEnv::resetForTesting(); // the configuration not loaded (yet)
    }
    void TearDown() override
    {
        DotEnv::resetForTesting();
        ReleasePathsTest::TearDown();
    }

    std::shared_ptr<FakeHttpTransport> transport;
    // Holds the env file written by the builder test; QTemporaryDir removes it with the fixture.
    QTemporaryDir m_envDir;
};

// Online, with the configuration unloaded, every report path shows some message other than "sent".
// It makes nothing, sends nothing, prints nothing and audits nothing. The receipt carries no
// verification link, so it is left out.
TEST_F(OnlineReleaseTest, AReportWhoseVerificationLinkCannotBeMadeIsNotReleased)
{
    for (const PathCase &c : kReportPaths) {
        SCOPED_TRACE(c.name);
        freshStart();
        profiles->next.setValue(cityLab());
        start(c.path);
        ASSERT_TRUE(processEventsUntil([&] { return !message().isEmpty(); }));
        EXPECT_NE(message(), whatsapp_report::kSent);
        settle();
        EXPECT_TRUE(made(c.path).isEmpty());
        EXPECT_TRUE(notifications->whatsApp.isEmpty()) << "nothing sent";
        EXPECT_EQ(printing.count(ScriptedPrinting::Way::print), 0);
        QCoreApplication::processEvents();
        EXPECT_TRUE(audit->actions.isEmpty());
    }
}

// Online, the builder throws ConfigError until the configuration is loaded. It then builds the
// link from the base URL, dropping its trailing slash and adding the report id as a query.
// Offline, the link is absent and preparing still succeeds.
TEST_F(OnlineReleaseTest, TheDocumentBuilderCarriesTheOnlineLinkOrFails)
{
    ReportPdfBuilder builder = reportPdfBuilder(container);
    EXPECT_THROW(runTask(builder.prepare(ReportPdfInput {}, QStringLiteral("r1"))), ConfigError);

    const QString env = m_envDir.filePath(QStringLiteral("test.env"));
    QFile file(env);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("REPORT_VERIFICATION_BASE_URL=https://check.example.test/report/\n");
    file.close();
    // Points the configuration at the temporary file before loading it.
    DotEnv::setSourcePathForTesting(env);
    DotEnv::load();
    const ReportPdfContent content = runTask(builder.prepare(ReportPdfInput {}, QStringLiteral("r1")));
    EXPECT_EQ(content.verificationLink, QStringLiteral("https://check.example.test/report?id=r1"));

    // Offline a link that cannot be had (no owner on this PC) leaves the QR out and the document goes on.
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    const ReportPdfContent offline = runTask(builder.prepare(ReportPdfInput {}, QStringLiteral("r1")));
    EXPECT_FALSE(offline.verificationLink);
}

} // namespace
} // namespace report_release_test
} // namespace quorvel::test
