// A lab's day on a PC in offline mode, through the real widgets, with quorvel-backend as the cloud
// the PC reports to: the PC is set up from a lab that already has records; patients are
// registered and their results entered; an unpaid report is held back, the bill paid and its
// receipt made; the report is released as a PDF, printed, and refused to WhatsApp while offline; a
// patient's change and another's deletion carry their reports' QR snapshots along; an expense, a
// stock item, the audit log and the dashboard; a backup; sync runs deliver the heartbeat, the
// snapshots and the audit events, and the QR links verify on the server; the day goes on (a
// patient registered, one renamed, a second backup), the first backup is restored: what waited
// reaches the server first, and every list and the audit log show the restored data at once; the
// program restarts on it and syncs again, and the QR page shows the name the restore brought back;
// the financial sheet's figures match the payments kept on the PC. A second day restores a backup
// while the server cannot be reached: once it is back, the report released meanwhile verifies and
// the audit entries that waited arrive, while the rename the restore undid never goes out. A
// picture of the window is kept after every step.

#ifdef QUORVEL_WITH_BACKEND

#include "support/offline_walk.h"
#include "support/pdf_inspection.h"
#include "support/scripted_printing.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/sync/sync_scheduler.h"
#include "core/sync/sync_service.h"
#include "core/utils/numbers.h"
#include "core/verification/report_verification.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/summary_card.h"
#include "features/audit/presentation/audit_log_screen.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/billing/presentation/invoice_card.h"
#include "features/billing/presentation/invoice_detail_dialog.h"
#include "features/billing/presentation/payment_gate.h"
#include "features/dashboard/presentation/dashboard_home_content.h"
#include "features/doctors/presentation/doctor_select_field.h"
#include "features/expenses/presentation/add_expense_dialog.h"
#include "features/expenses/presentation/financial_sheet_screen.h"
#include "features/full_body/presentation/tests_multi_select_field.h"
#include "features/mode_switch/presentation/local_backup_screen.h"
#include "features/mode_switch/presentation/sync_status_card.h"
#include "features/notifications/domain/notification.h"
#include "features/patients/presentation/patient_details_dialog.h"
#include "features/patients/presentation/patient_form_dialog.h"
#include "features/reports/presentation/multi_test_result_entry_screen.h"
#include "features/reports/presentation/report_view_parts.h"
#include "features/reports/presentation/report_view_screen.h"
#include "features/reports/presentation/reports_screen.h"
#include "features/reports/presentation/reports_table.h"
#include "features/reports/presentation/result_entry_screen.h"
#include "features/reports/presentation/result_parameter_row.h"
#include "features/technicians/presentation/technician_select_field.h"

#include <QCheckBox>

namespace offline_lab_day_test {

using namespace quorvel;
using namespace quorvel::test;
using namespace quorvel::test::walk;

namespace {

// QR links are this base followed by a slash and a token. The steps recover a token by cutting off
// the base's length plus one.
const QString kOfflineVerificationBase = QStringLiteral("https://verify.sunrise-lab.test/offline");
const QString kCbc = QStringLiteral("Complete Blood Count");
const QString kSugar = QStringLiteral("Blood Sugar");
const QString kTechnician = QStringLiteral("Kiran Das");
const QString kUnpaidPatient = QStringLiteral("Farah Khan");
const QString kPaidPatient = QStringLiteral("Vikram Singh");
// Registered after the first backup, so a restore of that backup must remove this patient from
// every list.
const QString kAfterBackupPatient = QStringLiteral("Late Walk-in");
// The unpaid patient's name after the rename that follows the backup. The restore must undo it on
// the PC.
const QString kRenamedAfterBackup = QStringLiteral("Farah Khan Mirza");
const QString kStockItem = QStringLiteral("Glucose Reagent");

// One patient to register through the form. `tests` are ticked in the picker in this order, and
// the form must report them in the same order. An empty `mobile` leaves the field untouched.
// `paid` switches on payment at registration.
struct NewPatient
{
    QString name;
    QString age;
    QString gender;
    QString mobile;
    QStringList tests;
    bool paid;
};

// The test's output folder, where the other client runs keep their pictures too.
QString pictureFolder()
{
    // Uses QUORVEL_TEST_OUTPUT if set, otherwise test-output under the working directory. It then
    // adds "suite.test", so each test's pictures land in their own folder.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString base = qEnvironmentVariable("QUORVEL_TEST_OUTPUT", QDir::current().filePath("test-output"));
    return QDir(base).filePath(
        QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name()));
}

class OfflineLabDayTest : public OfflineWalkTest
{
protected:
    OfflineLabDayTest()
        : OfflineWalkTest(pictureFolder())
    { }

    void SetUp() override
    {
        OfflineWalkTest::SetUp();
        // The env file points the program at the test backend and at the offline verification
        // base, so every QR link the steps read starts with kOfflineVerificationBase.
        writeEnv("SUPABASE_URL=" + QByteArray::fromStdString(backend->baseUrl())
            + "\nSUPABASE_PUBLISHABLE_KEY=" + QByteArray::fromStdString(backend->publishableKey())
            + "\nOFFLINE_REPORT_VERIFICATION_BASE_URL=" + kOfflineVerificationBase.toUtf8() + "\n");
        // A small lab keeps the walk quick; paging is the set-up test's business.
        // Patient 6 has a report and no bill.
        lab = seedLabWithBranding(40, 6, 5);
    }

    // The offline settings page of backups and sync, once its list of backups is read.
    LocalBackupScreen *openBackupPage()
    {
        // Returns the page even when its backup list never loads, with a failure recorded, so
        // callers still ASSERT on it.
        auto *page = openSettingsPage<LocalBackupScreen>(QStringLiteral("Local Backup & Restore"));
        EXPECT_TRUE(page && eventually([&] { return page->isListLoaded(); }, "the backups"));
        return page;
    }

    // Presses "Sync now" on the page's card, waits for the run to end and takes a picture; the
    // run leaves nothing unsent.
    void syncNow(LocalBackupScreen *page, const QString &picture)
    {
        // The status must show its switches before the button is pressed. Waiting for the run to
        // start before waiting for it to end keeps the second wait from passing on the idle state
        // seen before the click took effect. The run may take up to a minute.
        auto *card = page->findChild<SyncStatusCard *>();
        ASSERT_TRUE(card);
        ASSERT_TRUE(eventually([&] { return !card->switches().isEmpty(); }, "the sync status"));
        click(card->syncButton());
        ASSERT_TRUE(eventually([&] { return card->isSyncing(); }, "the run to start"));
        ASSERT_TRUE(eventually([&] { return !card->isSyncing(); }, "the run to end", std::chrono::seconds(60)));
        shot(picture);
        EXPECT_EQ(unsent(), 0) << card->messageLabel()->text().toStdString();
        EXPECT_TRUE(card->messageLabel()->text().startsWith(QStringLiteral("Up to date. Sent ")))
            << card->messageLabel()->text().toStdString();
    }
    qint64 unsent()
    {
        // Counts this owner's outbox rows in any status other than 'sent', so failed items count
        // as unsent as well as pending ones.
        return localCount(
            QStringLiteral("select count(*) from sync_outbox where owner_id = ? and status <> 'sent'"), {ownerId});
    }

    // Restores the oldest manual backup listed on `page` through its confirmation, up to "Restore
    // complete" and back on the page.
    void restoreOldestBackup(LocalBackupScreen *page, const QString &picture)
    {
        // Keeps the last row whose label ends with the manual kind. That row is the oldest manual
        // backup as long as the page lists its backups newest first.
        const QString manual = LocalBackupScreen::kindLabel(LocalBackupKind::manual);
        BackupRow *chosen = nullptr;
        for (BackupRow *row : page->rows())
            chosen = row->label().endsWith(manual) ? row : chosen;
        ASSERT_TRUE(chosen);
        click(chosen->restoreButton());
        ASSERT_TRUE(waitForTop(QStringLiteral("Restore this backup?")));
        shot(QStringLiteral("restore-confirm"));
        // Restores through the confirmation, then dismisses "Restore complete" with OK and waits
        // until the backup page is on top again. The callers use the page after this returns.
        press(top(), QStringLiteral("Restore"));
        ASSERT_TRUE(waitForTop(QStringLiteral("Restore complete"))) << floating().toStdString();
        shot(picture);
        press(top(), QStringLiteral("OK"));
        ASSERT_TRUE(eventually([&] { return topOf<LocalBackupScreen>() == page; }, "the backup page again"));
    }

    // Presses the `action`th icon on the row of `section`'s table that shows `text`.
    void pressInSection(DashboardSection section, const QString &text, int action)
    {
        // In the patients table, action 0 opens the details, 1 the edit form and 2 the delete
        // confirmation, as the steps below use them.
        RegistryTable *table = tableOf(openSection(section));
        ASSERT_TRUE(table);
        ASSERT_TRUE(eventually([&] { return rowShowing(table->model(), text) >= 0; }, "the row"));
        pressRowAction(table, rowShowing(table->model(), text), action);
    }

    // ---- the PC's side, read to check -------------------------------------------------------

    std::shared_ptr<SqliteDatabase> localDb() { return runTask(LocalDatabase::open()); }
    // Binds ownerId as the only parameter, so `sql` must have exactly one placeholder. A NULL sum
    // reads as 0.
    double localSum(const QString &sql) { return localDb()->queryValue(sql, {ownerId}).real().value_or(0); }
    // Yields -1 when the query gives no integer, so a broken query cannot pass a check that
    // expects 0.
    qint64 localCount(const QString &sql, const SqlParams &params)
    {
        return localDb()->queryValue(sql, params).integer().value_or(-1);
    }

    // ---- the server's side ------------------------------------------------------------------

    std::string owner() const { return ownerId.toStdString(); }

    // Binds the owner's id as $1, so the SQL may use no other parameter.
    int serverCount(const std::string &sql) { return countOf(sql, {owner()}); }
    // The patient's name that the verification page shows for a QR token; empty when the server
    // holds no snapshot for it.
    std::string verifiedPatient(const QString &token)
    {
        // Asks the verification RPC directly, as the QR page would. A non-200 answer records a
        // failure and yields an empty name, and so does a JSON null for a token the server holds
        // nothing for.
        const auto answer = backend->request(
            "POST", "/rest/v1/rpc/verify_offline_report", nlohmann::json {{"p_token", token.toStdString()}}.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        const nlohmann::json snapshot = answer.status == 200 ? answer.json() : nlohmann::json();
        return snapshot.is_object() ? snapshot.value("patientName", std::string()) : std::string();
    }
    // The audit entries of `action` the server holds from this PC.
    int serverActions(const char *action)
    {
        // Counts the audit items the server holds for this owner whose payload action equals
        // `action`.
        return countOf("select count(*)::text as n from private.sync_items where owner_id = $1 and channel = "
                       "'audit' and payload ->> 'action' = $2",
            {owner(), action});
    }

public: // the walk's steps, run from a table
    // Public because the test body takes pointers to these members. Pointers to protected members
    // could only be formed through the TEST_F subclass, not through OfflineLabDayTest.
    void setUpThePc();
    void registerPatient(const NewPatient &patient);
    void enterResults();
    void releaseIsHeldBackUntilPaid();
    void recordPayment();
    void releaseReport();
    void changeDoctor();
    void releaseCombinedReport();
    void deleteAPatientWithAQrLink();
    void addExpense();
    void addStockItem();
    void checkAuditLog();
    void checkDashboard();
    void syncWithTheServer();
    void backUp();
    void changeAfterTheBackup();
    void restoreAndRestart();
    void checkFinancialSheet();
    void syncAfterRestart();
    void syncBeforeTheBackup();
    void restoreWhileTheServerIsDown();
    void syncWhenTheServerIsBack();

    ScriptedPrinting printing; // reports and receipts
    // Set by releaseReport and read by changeDoctor, syncWithTheServer and the restore and sync
    // steps, so those steps must run after releaseReport.
    QString reportToken; // the released report's QR token
    QString combinedToken; // the QR token of the combined report's first test
    QString deletedToken; // the QR token of a deleted patient's report
    int backupEntriesOnServer = 0; // "backup.created" entries on the server before the second backup
    QStringList waitingEntries; // the audit entries that waited when the backup was restored
};

// Signs in with the seeded user's password, passes the set-up notes and lands on the dashboard.
// The PC must then be in offline mode with the sync scheduler running.
void OfflineLabDayTest::setUpThePc()
{
    ASSERT_NO_FATAL_FAILURE(launch());
    // Wide enough for the lists' tables.
    app->resize(1440, 900);
    shot(QStringLiteral("sign-in-screen"));
    OfflineSetupScreen *screen = submitSetUp(QString::fromStdString(user.password));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(notesShown(screen));
    shot(QStringLiteral("set-up-notes"));
    click(screen->continueButton());
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    ASSERT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::offline);
    EXPECT_TRUE(container->read(syncSchedulerProvider)->isStarted()) << "scheduled runs start with offline mode";
    shot(QStringLiteral("dashboard-offline"));
}

// Fills the patient form, picks the signed doctor and ticks the tests in the picker. The picker
// must show exactly the two seeded active tests before ticking starts.
void OfflineLabDayTest::registerPatient(const NewPatient &patient)
{
    QWidget *patients = openSection(DashboardSection::patients);
    ASSERT_TRUE(patients);
    press(patients, QStringLiteral("Add Patient"));
    auto *form = waitForTopOf<PatientFormDialog>("the patient form");
    ASSERT_TRUE(form);
    fill(form, QStringLiteral("Patient Name *"), patient.name);
    fill(form, QStringLiteral("Age *"), patient.age);
    ASSERT_NO_FATAL_FAILURE(choose(form->genderField()->box(), patient.gender));
    if (!patient.mobile.isEmpty())
        fill(form, QStringLiteral("Mobile"), patient.mobile);
    ASSERT_NO_FATAL_FAILURE(pickStaff(form->doctorField()->box(), QString::fromStdString(lab.signedDoctor)));

    click(form->testsField()->box());
    auto *sheet = waitForTopOf<TestsPickerSheet>("the tests picker");
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(eventually([&] { return sheet->rows().size() == 2; }, "the imported tests"));
    for (const QString &test : patient.tests) {
        QCheckBox *box = nullptr;
        // Keeps the last row whose text equals the test's name exactly. A name with no row fails
        // here instead of silently ticking nothing.
        for (QCheckBox *row : sheet->rows())
            box = row->text() == test ? row : box;
        ASSERT_TRUE(box) << test.toStdString();
        click(box);
    }
    click(sheet->doneButton());
    ASSERT_TRUE(closed([&] { return topOf<TestsPickerSheet>() == nullptr; }, "the picker to close"));
    // The picker appends names in the order they are ticked, so the form's selection matches
    // `patient.tests` exactly.
    EXPECT_EQ(form->selectedTests(), patient.tests);
    if (patient.paid) {
        click(form->paymentSwitch());
        EXPECT_TRUE(form->paymentReceived());
    }
    // Names the picture after the patient's first name in lower case, so the two registrations
    // keep separate pictures.
    shot(QStringLiteral("patient-form-") + patient.name.section(QLatin1Char(' '), 0, 0).toLower());
    press(form, QStringLiteral("Save Patient"));
    ASSERT_TRUE(backOnDashboard());
    EXPECT_EQ(takeMessage(), QStringLiteral("Patient added successfully."));
    RegistryTable *table = tableOf(dashboard()->content()->screen());
    ASSERT_TRUE(table);
    ASSERT_TRUE(eventually([&] { return rowShowing(table->model(), patient.name) >= 0; }, "the patient's row"));
}

void OfflineLabDayTest::enterResults()
{
    // Opens the unpaid patient's details (action 0) and enters the single CBC result. "10.2" must
    // be flagged low against the seeded range of that parameter.
    ASSERT_NO_FATAL_FAILURE(pressInSection(DashboardSection::patients, kUnpaidPatient, 0));
    auto *details = waitForTopOf<PatientDetailsDialog>("the patient's details");
    ASSERT_TRUE(details);
    shot(QStringLiteral("patient-details"));
    click(details->testsSection()->enterResultButton());
    auto *entry = waitForTopOf<ResultEntryScreen>("result entry");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(eventually([&] { return entry->body() == ResultEntryPage::Body::form; }, "the result form"))
        << entry->message().toStdString();
    ASSERT_NO_FATAL_FAILURE(pickStaff(entry->technicianField()->box(), kTechnician));
    ResultParameterRow *row = entry->row(QStringLiteral("Haemoglobin"));
    ASSERT_TRUE(row);
    row->editor()->setFocus();
    QTest::keyClicks(row->editor(), QStringLiteral("10.2"));
    EXPECT_EQ(row->flag(), ResultFlag::low);
    shot(QStringLiteral("result-entry"));
    click(entry->saveButton());
    ASSERT_TRUE(backOnDashboard()) << entry->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(takeMessage(), TestsSection::kSavedMessage);
    // Exactly one local report for the patient has reached "Completed". A second report, or none,
    // would fail here.
    EXPECT_EQ(localCount(QStringLiteral("select count(*) from local_reports r join local_patients p on p.id = "
                                        "r.patient_id where r.owner_id = ? and p.full_name = ? and r.status = ?"),
                  {ownerId, kUnpaidPatient, QStringLiteral("Completed")}),
        1);
    shot(QStringLiteral("results-saved"));
}

void OfflineLabDayTest::releaseIsHeldBackUntilPaid()
{
    // The PDF action on an unpaid patient's report only shows the payment-pending message.
    // printing.asked stays empty, so no save or print dialog was offered.
    auto *reports = openSectionOf<ReportsScreen>(DashboardSection::reports);
    ASSERT_TRUE(reports);
    ASSERT_TRUE(eventually([&] { return reports->content() == ReportsScreen::Content::list; }, "the reports"));
    shot(QStringLiteral("reports"));
    RegistryTable *table = tableOf(reports);
    ASSERT_TRUE(table);
    ASSERT_TRUE(eventually([&] { return rowShowing(table->model(), kUnpaidPatient) >= 0; }, "the patient's report"));
    pressRowAction(table, rowShowing(table->model(), kUnpaidPatient), ReportsTable::pdfAction);
    ASSERT_TRUE(waitForMessage());
    shot(QStringLiteral("release-held-back"));
    EXPECT_EQ(takeMessage(), kPaymentPendingMessage);
    EXPECT_TRUE(printing.asked.isEmpty()) << "nothing was offered to save or print";
}

void OfflineLabDayTest::recordPayment()
{
    // Finds the unpaid invoice's index by patient name. The later match wins if there are several.
    // The bill is 350 before any payment.
    auto *billing = openSectionOf<BillingScreen>(DashboardSection::billing);
    ASSERT_TRUE(billing);
    ASSERT_TRUE(eventually([&] { return billing->content() == BillingScreen::Content::list; }, "the invoices"));
    InvoiceCardList *cards = billing->cardList();
    int row = -1;
    ASSERT_TRUE(eventually(
        [&] {
            const QList<Invoice> &invoices = cards->cardsModel()->invoices();
            for (int i = 0; i < invoices.size(); ++i)
                row = invoices[i].patientName == kUnpaidPatient ? i : row;
            return row >= 0;
        },
        "the unpaid invoice"));
    const Invoice invoice = cards->cardsModel()->invoice(row);
    EXPECT_EQ(invoice.status(), InvoiceStatus::unpaid);
    EXPECT_DOUBLE_EQ(invoice.totalAmount(), 350);
    shot(QStringLiteral("billing-before-payment"));
    cards->scrollTo(cards->model()->index(row, 0));
    // Clicks 24 pixels inside the card's top-left corner, so the click lands on the card itself
    // and not on the space between cards.
    QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, cards->cardRect(row).topLeft() + QPoint(24, 24));
    auto *detail = waitForTopOf<InvoiceDetailDialog>("the invoice");
    ASSERT_TRUE(detail);
    ASSERT_TRUE(eventually([&] { return detail->recordPaymentButton() != nullptr; }, "Record Payment"));
    click(detail->recordPaymentButton());
    auto *payment = waitForTopOf<RecordPaymentDialog>("the payment form");
    ASSERT_TRUE(payment);
    EXPECT_EQ(payment->amountField()->text(), RecordPaymentDialog::initialAmountText(350));
    ASSERT_NO_FATAL_FAILURE(choose(payment->methodBox(), QStringLiteral("Cash")));
    shot(QStringLiteral("record-payment"));
    click(payment->saveButton());
    ASSERT_TRUE(closed([&] { return topOf<RecordPaymentDialog>() == nullptr; }, "the payment form to close"));
    // The query spells the patient's name out as a literal, so it must stay equal to
    // kUnpaidPatient for the 350 to be found.
    EXPECT_EQ(localSum(QStringLiteral("select coalesce(sum(amount), 0) from local_payments where owner_id = ? and "
                                      "invoice_id in (select i.id from local_invoices i join local_patients p on "
                                      "p.id = i.patient_id where p.full_name = 'Farah Khan')")),
        350);
    // The detail follows: the payment is listed and nothing is left to pay.
    ASSERT_TRUE(eventually(
        [&] {
            // Re-reads the top dialog each time, because the detail is refreshed after the
            // payment. It must show a payment row and no Record Payment button.
            auto *open = topOf<InvoiceDetailDialog>();
            return open && open->recordPaymentButton() == nullptr && firstShown<PaymentRow>(open) != nullptr;
        },
        "the paid invoice's detail"));
    shot(QStringLiteral("invoice-paid"));

    // The receipt, offered to the print dialog.
    auto *paid = topOf<InvoiceDetailDialog>();
    // Cleared so the counts and names below concern only the receipt.
    printing.clear();
    click(paid->receiptButton());
    ASSERT_TRUE(eventually(
        [&] { return printing.count(ScriptedPrinting::Way::print) == 1 && !paid->isBusy(); }, "the receipt"));
    EXPECT_EQ(printing.names(), QStringList {invoice.displayId() + QStringLiteral("_receipt.pdf")});
    // The PDF's text is checked only when it can be read. The count, file name and dialog state
    // above hold in any case.
    if (const std::optional<QStringList> pages = pdfPagesText(printing.lastPdf())) {
        EXPECT_TRUE(pages->join('\n').contains(invoice.displayId())) << pages->join('\n').toStdString();
        EXPECT_TRUE(pages->join('\n').contains(kUnpaidPatient));
    }
    click(paid->closeButton());
    ASSERT_TRUE(backOnDashboard());
}

void OfflineLabDayTest::releaseReport()
{
    auto *reports = openSectionOf<ReportsScreen>(DashboardSection::reports);
    ASSERT_TRUE(reports);
    ASSERT_TRUE(eventually([&] { return reports->content() == ReportsScreen::Content::list; }, "the reports"));
    RegistryTable *table = tableOf(reports);
    ASSERT_TRUE(table);
    pressRowAction(table, rowShowing(table->model(), kUnpaidPatient), ReportsTable::viewAction);
    auto *view = waitForTopOf<ReportViewScreen>("the report");
    ASSERT_TRUE(view);
    ASSERT_TRUE(eventually([&] { return view->content() == ReportViewScreen::Content::report; }, "the report body"));
    ASSERT_TRUE(view->header() && view->header()->qrTile());
    ASSERT_TRUE(eventually([&] { return view->header()->qrTile()->link().has_value(); }, "the QR link"));
    // The token is what follows the base and the slash, and it must have the form
    // OfflineReportVerification accepts.
    const QString link = *view->header()->qrTile()->link();
    ASSERT_TRUE(link.startsWith(kOfflineVerificationBase + QLatin1Char('/'))) << link.toStdString();
    reportToken = link.mid(kOfflineVerificationBase.size() + 1);
    EXPECT_TRUE(OfflineReportVerification::isWellFormedToken(reportToken)) << reportToken.toStdString();
    shot(QStringLiteral("report-view"));

    printing.clear();
    click(view->buttons()->button(ReleaseAction::pdf));
    ASSERT_TRUE(eventually([&] { return printing.count(ScriptedPrinting::Way::saveAs) == 1; }, "the PDF"));
    if (const std::optional<QStringList> pages = pdfPagesText(printing.lastPdf())) {
        EXPECT_TRUE(pages->join('\n').contains(kUnpaidPatient));
    }
    // The first page is rendered, saved beside the pictures and scanned for QR codes. When
    // decoding succeeds, the page carries exactly the link shown in the view.
    if (const std::optional<QByteArray> page = pdfPagePng(printing.lastPdf(), 1, 200)) {
        QFile file(QDir(shots.folder()).filePath(QStringLiteral("report-page-1.png")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(*page) == page->size());
        if (const std::optional<QStringList> codes = decodeQrCodes(*page)) {
            EXPECT_EQ(*codes, QStringList {link});
        }
    }
    shot(QStringLiteral("report-pdf-offered"));

    // A PDF printer picked in the print dialog prints offline as well.
    printing.clear();
    // The print job must finish, no longer busy, with PDF output. This shows that printing to a
    // PDF printer works without the network.
    click(view->buttons()->button(ReleaseAction::print));
    ASSERT_TRUE(eventually(
        [&] {
            return printing.count(ScriptedPrinting::Way::print) == 1 && !view->release()->isBusy(ReleaseAction::print);
        },
        "the print job"));
    EXPECT_TRUE(printing.output().startsWith("%PDF"));

    // WhatsApp needs the cloud: offline it says so and sends nothing.
    click(view->buttons()->button(ReleaseAction::whatsApp));
    ASSERT_TRUE(waitForMessage());
    shot(QStringLiteral("report-whatsapp-offline"));
    EXPECT_EQ(takeMessage(), notification_failure::kOfflineMode);
    EXPECT_TRUE(backend->recordedMessages(owner()).empty());

    // The snapshot behind the QR waits in the outbox for the next sync run.
    EXPECT_EQ(localCount(QStringLiteral("select count(*) from sync_outbox where owner_id = ? and channel = "
                                        "'report_verification' and entity_id = ? and status = 'pending'"),
                  {ownerId, OfflineReportVerification::hashToken(reportToken)}),
        1);
    click(view->appBar()->backButton());
    ASSERT_TRUE(backOnDashboard());
}

void OfflineLabDayTest::changeDoctor()
{
    // Action 1 opens the edit form. The unsigned doctor is picked, so the snapshot's doctorName
    // below must change to that doctor.
    ASSERT_NO_FATAL_FAILURE(pressInSection(DashboardSection::patients, kUnpaidPatient, 1));
    auto *form = waitForTopOf<PatientFormDialog>("the patient form");
    ASSERT_TRUE(form);
    ASSERT_TRUE(form->isEditing());
    ASSERT_NO_FATAL_FAILURE(pickStaff(form->doctorField()->box(), QString::fromStdString(lab.unsignedDoctor)));
    shot(QStringLiteral("patient-edit"));
    press(form, QStringLiteral("Save Changes"));
    ASSERT_TRUE(backOnDashboard());
    EXPECT_EQ(takeMessage(), QStringLiteral("Changes saved."));
    // The released report's snapshot follows the patient: one waiting item, naming the new doctor.
    const std::vector<SqlRow> queued = localDb()->query(
        QStringLiteral("select payload_json from sync_outbox where owner_id = ? and channel = 'report_verification' "
                       "and entity_id = ? and status = 'pending'"),
        {ownerId, OfflineReportVerification::hashToken(reportToken)});
    ASSERT_EQ(queued.size(), 1u);
    // The queued payload is JSON text. doctorName is also what the server's snapshot shows after
    // the next sync.
    const nlohmann::json payload
        = nlohmann::json::parse(queued[0].text(QStringLiteral("payload_json")).value_or(QString()).toStdString());
    EXPECT_EQ(payload.value("doctorName", std::string()), lab.unsignedDoctor);
}

void OfflineLabDayTest::releaseCombinedReport()
{
    ASSERT_NO_FATAL_FAILURE(pressInSection(DashboardSection::patients, kPaidPatient, 0));
    auto *details = waitForTopOf<PatientDetailsDialog>("the patient's details");
    ASSERT_TRUE(details);
    // enterResultsButton opens one screen for all of the patient's tests. It must find CBC and
    // Blood Sugar in that order, each with one parameter row.
    click(details->testsSection()->enterResultsButton());
    auto *entry = waitForTopOf<MultiTestResultEntryScreen>("result entry for all tests");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(eventually([&] { return entry->body() == ResultEntryPage::Body::form; }, "the result form"))
        << entry->message().toStdString();
    EXPECT_EQ(entry->foundTests(), (QStringList {kCbc, kSugar}));
    ASSERT_NO_FATAL_FAILURE(pickStaff(entry->technicianField()->box(), kTechnician));
    for (const auto &[test, value] :
        {std::pair {kCbc, QStringLiteral("14.2")}, std::pair {kSugar, QStringLiteral("17")}}) {
        TestSection *section = entry->section(test);
        ASSERT_TRUE(section) << test.toStdString();
        ASSERT_EQ(section->rows().size(), 1);
        section->rows().first()->editor()->setFocus();
        QTest::keyClicks(section->rows().first()->editor(), value);
    }
    shot(QStringLiteral("result-entry-all-tests"));
    click(entry->saveButton());
    ASSERT_TRUE(backOnDashboard()) << entry->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(takeMessage(), TestsSection::kSavedMessage);

    // Paid at registration: the combined PDF goes out at once, with the first report's QR link.
    printing.clear();
    auto *reports = openSectionOf<ReportsScreen>(DashboardSection::reports);
    ASSERT_TRUE(reports);
    ASSERT_TRUE(eventually([&] { return reports->content() == ReportsScreen::Content::list; }, "the reports"));
    ASSERT_NO_FATAL_FAILURE(pressInSection(DashboardSection::reports, kPaidPatient, ReportsTable::pdfAction));
    ASSERT_TRUE(eventually([&] { return printing.count(ScriptedPrinting::Way::saveAs) == 1; }, "the combined PDF"));
    if (const std::optional<QStringList> pages = pdfPagesText(printing.lastPdf())) {
        EXPECT_TRUE(pages->join('\n').contains(kSugar));
    }
    // Unlike releaseReport, this step asserts that the page renders and holds one QR code, because
    // it needs combinedToken for the later steps.
    const std::optional<QByteArray> page = pdfPagePng(printing.lastPdf(), 1, 200);
    ASSERT_TRUE(page);
    const std::optional<QStringList> codes = decodeQrCodes(*page);
    ASSERT_TRUE(codes && codes->size() == 1);
    ASSERT_TRUE(codes->first().startsWith(kOfflineVerificationBase + QLatin1Char('/'))) << codes->first().toStdString();
    combinedToken = codes->first().mid(kOfflineVerificationBase.size() + 1);
    // The combined report gets its own token, with its own pending outbox item, separate from the
    // first report's.
    EXPECT_NE(combinedToken, reportToken);
    EXPECT_EQ(localCount(QStringLiteral("select count(*) from sync_outbox where owner_id = ? and channel = "
                                        "'report_verification' and entity_id = ? and status = 'pending'"),
                  {ownerId, OfflineReportVerification::hashToken(combinedToken)}),
        1);
    shot(QStringLiteral("combined-pdf-offered"));
}

void OfflineLabDayTest::deleteAPatientWithAQrLink()
{
    // A seeded patient with a report and no bill, so the report view opens and shows a QR link
    // before the patient is deleted.
    const QString patient = QStringLiteral("Patient 6");
    auto *reports = openSectionOf<ReportsScreen>(DashboardSection::reports);
    ASSERT_TRUE(reports);
    ASSERT_TRUE(eventually([&] { return reports->content() == ReportsScreen::Content::list; }, "the reports"));
    ASSERT_NO_FATAL_FAILURE(pressInSection(DashboardSection::reports, patient, ReportsTable::viewAction));
    auto *view = waitForTopOf<ReportViewScreen>("the report");
    ASSERT_TRUE(view);
    ASSERT_TRUE(eventually([&] { return view->content() == ReportViewScreen::Content::report; }, "the report body"));
    ASSERT_TRUE(eventually([&] { return view->header()->qrTile()->link().has_value(); }, "the QR link"));
    deletedToken = view->header()->qrTile()->link()->mid(kOfflineVerificationBase.size() + 1);
    ASSERT_TRUE(OfflineReportVerification::isWellFormedToken(deletedToken));
    click(view->appBar()->backButton());
    ASSERT_TRUE(backOnDashboard());

    // Action 2 on the patients table asks to delete.
    ASSERT_NO_FATAL_FAILURE(pressInSection(DashboardSection::patients, patient, 2));
    ASSERT_TRUE(waitForTop(QStringLiteral("Delete patient?")));
    shot(QStringLiteral("delete-patient"));
    press(top(), QStringLiteral("Delete"));
    ASSERT_TRUE(backOnDashboard());
    EXPECT_EQ(takeMessage(), QStringLiteral("Patient deleted."));
    // The QR's snapshot is withdrawn with the patient: what waits for the server is its deletion.
    const std::vector<SqlRow> queued = localDb()->query(QStringLiteral("select op from sync_outbox where owner_id = ? "
                                                                       "and channel = 'report_verification' and "
                                                                       "entity_id = ? and status = 'pending'"),
        {ownerId, OfflineReportVerification::hashToken(deletedToken)});
    ASSERT_FALSE(queued.empty());
    // The last pending item for the deleted report's token must be a delete, so the next sync
    // withdraws the snapshot. syncWithTheServer then expects the token to verify as null.
    EXPECT_EQ(queued.back().text(QStringLiteral("op")), QStringLiteral("delete"));

    // Its report goes with it, from every list that shows reports.
    reports = openSectionOf<ReportsScreen>(DashboardSection::reports);
    ASSERT_TRUE(reports);
    ASSERT_TRUE(eventually([&] { return reports->content() == ReportsScreen::Content::list; }, "the reports"));
    RegistryTable *table = tableOf(reports);
    ASSERT_TRUE(table);
    EXPECT_LT(rowShowing(table->model(), patient), 0);
    // No local report is left whose patient is gone.
    EXPECT_EQ(localCount(QStringLiteral("select count(*) from local_reports r where owner_id = ? and not exists "
                                        "(select 1 from local_patients p where p.id = r.patient_id)"),
                  {ownerId}),
        0);
    shot(QStringLiteral("reports-after-delete"));
}

void OfflineLabDayTest::addExpense()
{
    auto *sheet = openSectionOf<FinancialSheetScreen>(DashboardSection::financialSheet);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(eventually([&] { return sheet->content() == FinancialSheetScreen::Content::summary; }, "the summary"));
    click(sheet->addExpenseButton());
    auto *dialog = waitForTopOf<AddExpenseDialog>("the expense form");
    ASSERT_TRUE(dialog);
    // Fields are found by the dialog's own labels, so a renamed label does not break the lookup.
    fill(dialog, dialog->amountField()->label(), QStringLiteral("250"));
    ASSERT_NO_FATAL_FAILURE(choose(dialog->categoryBox(), QStringLiteral("Reagents & Consumables")));
    fill(dialog, dialog->noteField()->label(), QStringLiteral("Glucose strips"));
    shot(QStringLiteral("expense-form"));
    click(dialog->saveButton());
    // If the form does not close, the dialog's error text is printed to explain why.
    ASSERT_TRUE(closed([&] { return topOf<AddExpenseDialog>() == nullptr; }, "the expense form to close"))
        << dialog->errorText().value_or(QString()).toStdString();
    EXPECT_EQ(localCount(
                  QStringLiteral("select count(*) from local_expenses where owner_id = ? and amount = 250"), {ownerId}),
        1);
    shot(QStringLiteral("financial-sheet-with-expense"));
}

void OfflineLabDayTest::addStockItem()
{
    QWidget *stock = openSection(DashboardSection::stock);
    ASSERT_TRUE(stock);
    press(stock, QStringLiteral("Add Stock Item"));
    // The stock form is whatever widget replaces the dashboard on top. The form is then filled
    // through its field labels.
    ASSERT_TRUE(eventually([&] { return topName() != QStringLiteral("dashboardScreen"); }, "the stock form"));
    QWidget *form = top();
    fill(form, QStringLiteral("Item Name *"), kStockItem);
    fill(form, QStringLiteral("Category"), QStringLiteral("Reagents"));
    fill(form, QStringLiteral("Quantity *"), QStringLiteral("25"));
    fill(form, QStringLiteral("Unit *"), QStringLiteral("tests"));
    fill(form, QStringLiteral("Minimum Stock Level *"), QStringLiteral("5"));
    shot(QStringLiteral("stock-item-form"));
    press(form, QStringLiteral("Save Stock Item"));
    ASSERT_TRUE(backOnDashboard());
    EXPECT_EQ(takeMessage(), QStringLiteral("Stock item saved successfully."));
    RegistryTable *table = tableOf(dashboard()->content()->screen());
    ASSERT_TRUE(table);
    ASSERT_TRUE(eventually([&] { return rowShowing(table->model(), kStockItem) >= 0; }, "the item's row"));
    // The imported item is there beside it, untouched by the day's results: offline keeps no
    // stock links and deducts nothing.
    EXPECT_GE(rowShowing(table->model(), QStringLiteral("EDTA tubes")), 0);
    // The seeded item's quantity stays 40. Results entered today deduct no stock.
    EXPECT_EQ(localSum(QStringLiteral("select quantity from local_stock_items where owner_id = ? and item_name = "
                                      "'EDTA tubes'")),
        40);
    shot(QStringLiteral("stock"));
}

void OfflineLabDayTest::checkAuditLog()
{
    auto *audit = openSectionOf<AuditLogScreen>(DashboardSection::auditLogs);
    ASSERT_TRUE(audit);
    ASSERT_TRUE(eventually([&] { return audit->content() == AuditLogScreen::Content::list; }, "the entries"));
    QStringList shown;
    for (const AuditLogEntry &entry : audit->list()->entriesModel()->entries())
        shown << entry.action;
    // Each of these actions must appear in the log at least once.
    for (const char *action : {"patient.created", "patient.updated", "patient.deleted", "report.results_saved",
             "payment.recorded", "report.pdf_generated", "report.printed", "expense.created", "stock_item.created"})
        EXPECT_TRUE(shown.contains(QString::fromLatin1(action)))
            << action << " among " << shown.join(", ").toStdString();
    // Exactly two patient.created entries, the two registered today. The seeded patients add none.
    EXPECT_EQ(shown.count(QStringLiteral("patient.created")), 2);
    shot(QStringLiteral("audit-log"));
}

void OfflineLabDayTest::checkDashboard()
{
    QWidget *home = openSection(DashboardSection::dashboard);
    ASSERT_TRUE(home);
    auto *body = home->findChild<DashboardHomeBody *>();
    ASSERT_TRUE(body);
    // The imported patients, the day's two, less the one deleted.
    const QString total = QString::number(lab.patients + 2 - 1);
    ASSERT_TRUE(eventually(
        [&] {
            // Returns false until a card labelled "Total Patients" exists, and then compares its
            // text with `total`.
            for (SummaryCard *card : body->cardsRow()->cards()) {
                if (card->label() == QStringLiteral("Total Patients"))
                    return card->value() == total;
            }
            return false;
        },
        "the patients' count"));
    shot(QStringLiteral("dashboard-after-the-day"));
}

void OfflineLabDayTest::syncWithTheServer()
{
    LocalBackupScreen *page = openBackupPage();
    ASSERT_TRUE(page);
    shot(QStringLiteral("sync-before"));
    // Counted before the sync. The server's audit count must equal this afterwards, which holds
    // only if the server has no earlier audit items from this owner.
    const qint64 auditQueued = localCount(
        QStringLiteral("select count(*) from sync_outbox where owner_id = ? and channel = 'audit'"), {ownerId});
    ASSERT_GT(auditQueued, 0);
    ASSERT_NO_FATAL_FAILURE(syncNow(page, QStringLiteral("sync-after")));

    // The server has the PC's heartbeat, every audit event and the report's snapshot.
    EXPECT_EQ(serverCount("select count(*)::text as n from private.sync_devices where owner_id = $1 and "
                          "last_heartbeat is not null"),
        1);
    EXPECT_EQ(serverCount("select count(*)::text as n from private.sync_items where owner_id = $1 and channel = "
                          "'audit'"),
        auditQueued);
    EXPECT_EQ(serverCount("select count(*)::text as n from private.sync_items where owner_id = $1 and channel = "
                          "'audit' and payload ->> 'action' = 'payment.recorded'"),
        1);
    // Audit events leave the PC without the patients' names.
    for (const QString &name : {kUnpaidPatient, kPaidPatient}) {
        EXPECT_EQ(countOf("select count(*)::text as n from private.sync_items where owner_id = $1 and channel = "
                          "'audit' and strpos(payload::text, $2) > 0",
                      {owner(), name.toStdString()}),
            0)
            << name.toStdString();
    }
    // The heartbeat is stored as JSON text. It carries the app and schema versions and the
    // outbox's pending and failed counts.
    const nlohmann::json heartbeat
        = one("select last_heartbeat::text as h from private.sync_devices where owner_id = $1", {owner()});
    ASSERT_FALSE(heartbeat.is_null());
    const nlohmann::json status = nlohmann::json::parse(heartbeat["h"].get<std::string>());
    EXPECT_EQ(status.value("appVersion", std::string()), SyncService::kAppVersion) << status.dump();
    // The heartbeat must report schema version 5.
    EXPECT_EQ(status.value("schemaVersion", 0), 5);
    EXPECT_TRUE(status.contains("outboxPending") && status.contains("outboxFailed"));
    // The QR's link verifies: the page behind it asks the server with the token and shows the report.
    const auto answer = backend->request(
        "POST", "/rest/v1/rpc/verify_offline_report", nlohmann::json {{"p_token", reportToken.toStdString()}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    const nlohmann::json snapshot = answer.json();
    EXPECT_EQ(snapshot.value("patientName", std::string()), kUnpaidPatient.toStdString()) << answer.body;
    EXPECT_EQ(snapshot.value("testName", std::string()), kCbc.toStdString());
    EXPECT_EQ(snapshot.value("status", std::string()), "Completed");
    EXPECT_EQ(snapshot.value("technicianName", std::string()), kTechnician.toStdString());
    // The snapshot names the unsigned doctor, because changeDoctor's update went out with this
    // sync.
    EXPECT_EQ(snapshot.value("doctorName", std::string()), lab.unsignedDoctor);
    EXPECT_EQ(snapshot.value("labName", std::string()), "Sunrise Diagnostics");
    // The first patient registered after the 40 seeded ones gets display id PT-00041.
    EXPECT_EQ(snapshot.value("patientDisplayId", std::string()), "PT-00041") << "after the 40 imported patients";
    // Only what the verification page shows: no results, phone numbers or bills.
    std::vector<std::string> keys;
    for (const auto &item : snapshot.items())
        keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    // The exact set of ten keys. Any extra field, such as results or a phone number, fails this
    // check.
    EXPECT_EQ(keys,
        (std::vector<std::string> {"doctorName", "labName", "patientDisplayId", "patientName", "registeredAt",
            "reportId", "reportedAt", "status", "technicianName", "testName"}));

    const auto combined = backend->request(
        "POST", "/rest/v1/rpc/verify_offline_report", nlohmann::json {{"p_token", combinedToken.toStdString()}}.dump());
    ASSERT_EQ(combined.status, 200) << combined.body;
    EXPECT_EQ(combined.json().value("patientName", std::string()), kPaidPatient.toStdString()) << combined.body;

    const auto withdrawn = backend->request(
        "POST", "/rest/v1/rpc/verify_offline_report", nlohmann::json {{"p_token", deletedToken.toStdString()}}.dump());
    ASSERT_EQ(withdrawn.status, 200) << withdrawn.body;
    // The deleted patient's token answers 200 with JSON null, because the snapshot was withdrawn.
    EXPECT_TRUE(withdrawn.json().is_null()) << withdrawn.body;

    // A scheduled run finds nothing left to send and only says the PC is alive.
    const std::optional<OfflineOwnerRecord> record = container->read(offlineOwnerProvider)->record();
    ASSERT_TRUE(record);
    const std::string heartbeatSql = "select count(*)::text as n from private.sync_items where owner_id = $1 and "
                                     "channel = 'heartbeat'";
    const int heartbeats = serverCount(heartbeatSql);
    // A scheduled tick with nothing queued still sends one heartbeat item and leaves the outbox
    // empty.
    runTask(container->read(syncSchedulerProvider)->tick(*record));
    EXPECT_EQ(unsent(), 0);
    EXPECT_EQ(serverCount(heartbeatSql), heartbeats + 1);
    click(page->findChild<AppBar *>()->backButton());
    ASSERT_TRUE(backOnDashboard());
}

void OfflineLabDayTest::backUp()
{
    LocalBackupScreen *page = openBackupPage();
    ASSERT_TRUE(page);
    click(page->backUpButton());
    // Read right after the click. The message must begin "Backup saved", and the backup's row must
    // then appear with the manual kind.
    const QString message = takeMessage();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Backup saved"))) << message.toStdString();
    const QString manual = LocalBackupScreen::kindLabel(LocalBackupKind::manual);
    ASSERT_TRUE(eventually(
        [&] {
            const QList<BackupRow *> rows = page->rows();
            return std::any_of(rows.begin(), rows.end(), [&](BackupRow *row) { return row->label().endsWith(manual); });
        },
        "the backup's row"));
    shot(QStringLiteral("backup-made"));
    click(page->findChild<AppBar *>()->backButton());
    ASSERT_TRUE(backOnDashboard());
}

void OfflineLabDayTest::changeAfterTheBackup()
{
    // A patient with a released report is renamed: the report's QR snapshot waits to be sent.
    ASSERT_NO_FATAL_FAILURE(pressInSection(DashboardSection::patients, kUnpaidPatient, 1));
    auto *form = waitForTopOf<PatientFormDialog>("the patient form");
    ASSERT_TRUE(form);
    fill(form, QStringLiteral("Patient Name *"), kRenamedAfterBackup);
    press(form, QStringLiteral("Save Changes"));
    ASSERT_TRUE(backOnDashboard());
    EXPECT_EQ(takeMessage(), QStringLiteral("Changes saved."));
    // The lists on this PC show the new name: the Reports list follows a patient changed here.
    RegistryTable *reports = tableOf(openSection(DashboardSection::reports));
    ASSERT_TRUE(reports);
    ASSERT_TRUE(eventually(
        [&] { return rowShowing(reports->model(), kRenamedAfterBackup) >= 0; }, "the renamed patient's reports"));
    // A second backup, whose "backup.created" entry waits too.
    backupEntriesOnServer = serverActions("backup.created");
    ASSERT_NO_FATAL_FAILURE(backUp());
    // The rename's snapshot and the second backup's entry are both waiting.
    EXPECT_GT(unsent(), 0);
}

void OfflineLabDayTest::restoreAndRestart()
{
    LocalBackupScreen *page = openBackupPage();
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(restoreOldestBackup(page, QStringLiteral("restore-complete")));

    // What waited before the restore reached the server first: the renamed patient's QR snapshot
    // and the second backup's entry.
    EXPECT_EQ(verifiedPatient(reportToken), kRenamedAfterBackup.toStdString());
    EXPECT_EQ(serverActions("backup.created"), backupEntriesOnServer + 1);

    // Before any restart, every list and the activity log show the restored data.
    click(page->findChild<AppBar *>()->backButton());
    ASSERT_TRUE(backOnDashboard());
    {
        // Before any restart the lists already show the restored data: the old name, and neither
        // the late walk-in nor the renamed patient.
        RegistryTable *table = tableOf(openSection(DashboardSection::patients));
        ASSERT_TRUE(table);
        ASSERT_TRUE(eventually([&] { return rowShowing(table->model(), kUnpaidPatient) >= 0; }, "the old name"));
        EXPECT_LT(rowShowing(table->model(), kAfterBackupPatient), 0) << "registered after the backup";
        EXPECT_LT(rowShowing(table->model(), kRenamedAfterBackup), 0);
        shot(QStringLiteral("patients-right-after-restore"));
    }
    {
        RegistryTable *reports = tableOf(openSection(DashboardSection::reports));
        ASSERT_TRUE(reports);
        ASSERT_TRUE(
            eventually([&] { return rowShowing(reports->model(), kUnpaidPatient) >= 0; }, "the old name in Reports"));
        EXPECT_LT(rowShowing(reports->model(), kRenamedAfterBackup), 0);
    }
    {
        auto *billing = openSectionOf<BillingScreen>(DashboardSection::billing);
        ASSERT_TRUE(billing);
        const auto billed = [&] {
            QStringList names;
            for (const Invoice &invoice : billing->cardList()->cardsModel()->invoices())
                names << invoice.patientName;
            return names;
        };
        ASSERT_TRUE(eventually([&] { return billed().contains(kUnpaidPatient); }, "the old name in Billing"));
        EXPECT_FALSE(billed().contains(kAfterBackupPatient)) << "billed after the backup";
        EXPECT_FALSE(billed().contains(kRenamedAfterBackup));
    }
    {
        auto *audit = openSectionOf<AuditLogScreen>(DashboardSection::auditLogs);
        ASSERT_TRUE(audit);
        ASSERT_TRUE(eventually([&] { return audit->content() == AuditLogScreen::Content::list; }, "the entries"));
        const auto created = [&] {
            int count = 0;
            for (const AuditLogEntry &entry : audit->list()->entriesModel()->entries())
                count += entry.action == QStringLiteral("patient.created") ? 1 : 0;
            return count;
        };
        // Back to the two patient.created entries of the restored day. The late walk-in's entry is
        // gone with the restore.
        EXPECT_TRUE(eventually([&] { return created() == 2; }, "the entries of the restored day"))
            << "the late walk-in's entry went with the restore: " << created();
        shot(QStringLiteral("audit-right-after-restore"));
    }

    // As the dialog asks: close the program and open it again.
    ASSERT_NO_FATAL_FAILURE(restart());
    app->resize(1440, 900);
    ASSERT_EQ(topName(), QStringLiteral("dashboardScreen"));
    EXPECT_EQ(container->read(activeDataModeProvider)->mode(), DataMode::offline);
    EXPECT_TRUE(container->read(syncSchedulerProvider)->isStarted());
    QWidget *patients = openSection(DashboardSection::patients);
    ASSERT_TRUE(patients);
    RegistryTable *table = tableOf(patients);
    ASSERT_TRUE(table);
    ASSERT_TRUE(eventually([&] { return rowShowing(table->model(), kPaidPatient) >= 0; }, "the day's patients"));
    EXPECT_GE(rowShowing(table->model(), kUnpaidPatient), 0);
    EXPECT_LT(rowShowing(table->model(), kAfterBackupPatient), 0) << "registered after the backup";
    shot(QStringLiteral("patients-after-restore"));
}

void OfflineLabDayTest::syncAfterRestart()
{
    LocalBackupScreen *page = openBackupPage();
    ASSERT_TRUE(page);
    // The backup was taken before the last sync, so the restored outbox offers again what the
    // server already has: the server keeps one of each and the PC counts them done. What is new
    // goes up: the restore's own entry and the sign-in of the restarted program.
    auto serverAudit = [&] {
        QStringList actions;
        for (const auto &row : backend->adminQuery("select payload ->> 'action' as action from private.sync_items "
                                                   "where owner_id = $1 and channel = 'audit'",
                 {owner()}))
            actions << QString::fromStdString(row["action"].get<std::string>());
        actions.sort();
        return actions;
    };
    QStringList expected = serverAudit();
    // The restored outbox holds items again, even though the server already has most of them.
    ASSERT_GT(unsent(), 0);
    ASSERT_NO_FATAL_FAILURE(syncNow(page, QStringLiteral("sync-after-restart")));
    // Re-offered items add nothing on the server. Only these two new actions appear: the restore's
    // entry and the restarted program's sign-in.
    expected << QStringLiteral("backup.restored") << QStringLiteral("auth.login");
    expected.sort();
    EXPECT_EQ(serverAudit(), expected);
    // The rename after the backup reached the server before the restore undid it: the QR page
    // shows the name the restored data holds again.
    EXPECT_EQ(verifiedPatient(reportToken), kUnpaidPatient.toStdString());
    click(page->findChild<AppBar *>()->backButton());
    ASSERT_TRUE(backOnDashboard());
}

void OfflineLabDayTest::checkFinancialSheet()
{
    auto *sheet = openSectionOf<FinancialSheetScreen>(DashboardSection::financialSheet);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(eventually([&] { return sheet->content() == FinancialSheetScreen::Content::summary; }, "the summary"));
    // Every payment on the PC was taken today: the imported ones and the day's two.
    const double received = localSum(QStringLiteral("select sum(amount) from local_payments where owner_id = ?"));
    EXPECT_DOUBLE_EQ(received, lab.invoices * 100 + 350 + 350);
    // The imported expenses and the day's one, all spent today.
    const double expenses = localSum(QStringLiteral("select sum(amount) from local_expenses where owner_id = ?"));
    // The seeded expenses plus today's 250, which was added before the backup and therefore
    // survives the restore.
    EXPECT_DOUBLE_EQ(expenses, 1200 + 80.5 + 250);
    QMap<QString, QString> shown;
    for (SummaryCard *card : sheet->summaryCards()->cards())
        shown.insert(card->label(), card->value());
    // Sales are the invoice items less the invoice discounts. Pending is sales minus received, and
    // net revenue is received minus expenses. Each card must show that figure formatted by
    // formatAmount.
    const double sales = localSum(QStringLiteral("select sum(amount) from local_invoice_items where owner_id = ?"))
        - localSum(QStringLiteral("select sum(discount_amount) from local_invoices where owner_id = ?"));
    EXPECT_EQ(shown.value(QStringLiteral("Total Sales / Revenue")), formatAmount(sales));
    EXPECT_EQ(shown.value(QStringLiteral("Received")), formatAmount(received));
    EXPECT_EQ(shown.value(QStringLiteral("Pending")), formatAmount(sales - received));
    EXPECT_EQ(shown.value(QStringLiteral("Expenses")), formatAmount(expenses));
    EXPECT_EQ(shown.value(QStringLiteral("Net Revenue")), formatAmount(received - expenses));
    // The transaction panel lists one row for each local payment.
    EXPECT_EQ(sheet->transactionPanel()->view()->rowsModel()->rowCount(),
        localCount(QStringLiteral("select count(*) from local_payments where owner_id = ?"), {ownerId}));
    shot(QStringLiteral("financial-sheet"));
}

// Empties the outbox before the backup, so the backup holds nothing waiting.
void OfflineLabDayTest::syncBeforeTheBackup()
{
    LocalBackupScreen *page = openBackupPage();
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(syncNow(page, QStringLiteral("sync-before-the-backup")));
    click(page->findChild<AppBar *>()->backButton());
    ASSERT_TRUE(backOnDashboard());
}

void OfflineLabDayTest::restoreWhileTheServerIsDown()
{
    // Every audit item id in the outbox, sent or not, taken before the restore. The next sync must
    // deliver all of them, even though the restore replaces the outbox.
    const std::vector<SqlRow> waiting = localDb()->query(QStringLiteral("select item_id from sync_outbox where "
                                                                        "owner_id = ? and channel = 'audit'"),
        {ownerId});
    for (const SqlRow &row : waiting)
        waitingEntries << row.text(QStringLiteral("item_id")).value_or(QString());
    ASSERT_FALSE(waitingEntries.isEmpty());
    LocalBackupScreen *page = openBackupPage();
    ASSERT_TRUE(page);
    // The oldest is the first backup, made before the server went down.
    ASSERT_NO_FATAL_FAILURE(restoreOldestBackup(page, QStringLiteral("restore-complete-offline")));
    // Nothing went out: the server has not heard of the day after the backup.
    EXPECT_EQ(verifiedPatient(combinedToken), std::string());
    // The restored data is the backup's: the rename after it is undone.
    EXPECT_EQ(localCount(QStringLiteral("select count(*) from local_patients where owner_id = ? and full_name = ?"),
                  {ownerId, kRenamedAfterBackup}),
        0);
    click(page->findChild<AppBar *>()->backButton());
    ASSERT_TRUE(backOnDashboard());
}

void OfflineLabDayTest::syncWhenTheServerIsBack()
{
    LocalBackupScreen *page = openBackupPage();
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(syncNow(page, QStringLiteral("sync-when-the-server-is-back")));

    // The report released while the server was down verifies: the patient holds its paper.
    EXPECT_EQ(verifiedPatient(combinedToken), kPaidPatient.toStdString());
    // Every audit entry that waited when the backup was restored reached the server.
    for (const QString &item : waitingEntries) {
        EXPECT_EQ(countOf("select count(*)::text as n from private.sync_items where owner_id = $1 and channel = "
                          "'audit' and item_id = $2::uuid",
                      {owner(), item.toStdString()}),
            1)
            << item.toStdString();
    }
    // Two PDFs were made in this test: the first report's and the combined one.
    EXPECT_EQ(serverActions("report.pdf_generated"), 2) << "the report before the backup and the one after it";
    EXPECT_EQ(serverActions("backup.restored"), 1);
    // The rename that the restore undid was not sent: the earlier report still shows the name the
    // restored data holds.
    EXPECT_EQ(verifiedPatient(reportToken), kUnpaidPatient.toStdString());
    // No snapshot with the renamed patient's name was ever sent, because the restore undid the
    // rename before the server was reachable.
    EXPECT_EQ(countOf("select count(*)::text as n from private.sync_items where owner_id = $1 and channel = "
                      "'report_verification' and payload ->> 'patientName' = $2",
                  {owner(), kRenamedAfterBackup.toStdString()}),
        0);
    click(page->findChild<AppBar *>()->backButton());
    ASSERT_TRUE(backOnDashboard());
}

} // namespace

TEST_F(OfflineLabDayTest, ALabsDayOfflineFromSetUpToARestoredRestart)
{
    {
        SCOPED_TRACE("set up the PC");
        ASSERT_NO_FATAL_FAILURE(setUpThePc());
    }
    // The unpaid patient takes CBC and gives a mobile number. The paid patient takes CBC and Blood
    // Sugar and pays at registration, which releaseCombinedReport relies on.
    const QList<NewPatient> patients = {
        {kUnpaidPatient, QStringLiteral("41"), QStringLiteral("Female"), QStringLiteral("+15550100301"), {kCbc}, false},
        {kPaidPatient, QStringLiteral("58"), QStringLiteral("Male"), QString(), {kCbc, kSugar}, true},
    };
    for (const NewPatient &patient : patients) {
        SCOPED_TRACE(("register " + patient.name).toStdString());
        ASSERT_NO_FATAL_FAILURE(registerPatient(patient));
    }
    shot(QStringLiteral("patients"));
    // Run in this order. The backup comes before the sync, so it holds an outbox the server will
    // already have seen. syncAfterRestart depends on that re-offer.
    const std::vector<std::pair<const char *, void (OfflineLabDayTest::*)()>> steps = {
        {"results", &OfflineLabDayTest::enterResults},
        {"an unpaid report is held back", &OfflineLabDayTest::releaseIsHeldBackUntilPaid},
        {"payment", &OfflineLabDayTest::recordPayment},
        {"release", &OfflineLabDayTest::releaseReport},
        {"a patient's doctor changes", &OfflineLabDayTest::changeDoctor},
        {"combined report", &OfflineLabDayTest::releaseCombinedReport},
        {"a patient with a QR link is deleted", &OfflineLabDayTest::deleteAPatientWithAQrLink},
        {"expense", &OfflineLabDayTest::addExpense},
        {"stock", &OfflineLabDayTest::addStockItem},
        {"audit log", &OfflineLabDayTest::checkAuditLog},
        {"dashboard", &OfflineLabDayTest::checkDashboard},
        {"backup", &OfflineLabDayTest::backUp},
        {"sync", &OfflineLabDayTest::syncWithTheServer},
    };
    // Each step runs under its name as the trace. A fatal failure in any step stops the walk
    // there.
    for (const auto &[name, step] : steps) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE((this->*step)());
    }
    {
        SCOPED_TRACE("the day goes on after the backup");
        // A patient registered and a rename made after the backup. The restore must remove both
        // from the PC.
        ASSERT_NO_FATAL_FAILURE(registerPatient(
            {kAfterBackupPatient, QStringLiteral("30"), QStringLiteral("Male"), QString(), {kSugar}, false}));
        ASSERT_NO_FATAL_FAILURE(changeAfterTheBackup());
    }
    {
        SCOPED_TRACE("restore and restart");
        ASSERT_NO_FATAL_FAILURE(restoreAndRestart());
    }
    {
        SCOPED_TRACE("sync after the restart");
        ASSERT_NO_FATAL_FAILURE(syncAfterRestart());
    }
    {
        SCOPED_TRACE("financial sheet");
        ASSERT_NO_FATAL_FAILURE(checkFinancialSheet());
    }
}

// The server cannot be reached from the backup on: a report released then, and the audit entries
// waiting, go out once it is back although an earlier backup was restored meanwhile.
TEST_F(OfflineLabDayTest, ARestoreWhileTheServerIsDownKeepsWhatTheWorldAlreadyHolds)
{
    {
        SCOPED_TRACE("set up the PC");
        ASSERT_NO_FATAL_FAILURE(setUpThePc());
    }
    {
        SCOPED_TRACE("a report released and sent");
        ASSERT_NO_FATAL_FAILURE(registerPatient({kUnpaidPatient, QStringLiteral("41"), QStringLiteral("Female"),
            QStringLiteral("+15550100301"), {kCbc}, false}));
        ASSERT_NO_FATAL_FAILURE(enterResults());
        ASSERT_NO_FATAL_FAILURE(recordPayment());
        ASSERT_NO_FATAL_FAILURE(releaseReport());
        ASSERT_NO_FATAL_FAILURE(syncBeforeTheBackup());
        ASSERT_NO_FATAL_FAILURE(backUp());
    }
    // Every request the program makes fails from here on. Passing nullptr later lifts the cut.
    network->cutWhen([](const HttpRequest &) { return true; });
    {
        SCOPED_TRACE("the server is down");
        ASSERT_NO_FATAL_FAILURE(registerPatient(
            {kPaidPatient, QStringLiteral("58"), QStringLiteral("Male"), QString(), {kCbc, kSugar}, true}));
        ASSERT_NO_FATAL_FAILURE(releaseCombinedReport());
        // The rename and the combined report both happen after the backup while the server is
        // unreachable. The restore then runs without sending anything first.
        ASSERT_NO_FATAL_FAILURE(changeAfterTheBackup());
        ASSERT_NO_FATAL_FAILURE(restoreWhileTheServerIsDown());
    }
    network->cutWhen(nullptr);
    {
        SCOPED_TRACE("the server is back");
        ASSERT_NO_FATAL_FAILURE(syncWhenTheServerIsBack());
    }
}

} // namespace offline_lab_day_test
#endif
