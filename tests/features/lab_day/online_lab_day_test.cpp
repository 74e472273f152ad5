// A new lab's first day online, through the real widgets against a real quorvel-backend: it signs
// up and in, sets up its report settings and a template, its stock, tests, a doctor and a
// technician, registers patients, enters results, is held back from releasing an unpaid report,
// takes the payment, releases the report as a PDF, on a printer and over WhatsApp, and finds it
// all again on the billing screen, the financial sheet, the reports list and the audit log. A
// picture of the window is kept after every step.

#ifdef QUORVEL_WITH_BACKEND

#include "features/auth/client_run_fixture.h"
#include "support/images.h"
#include "support/lab_walk.h"
#include "support/pdf_inspection.h"
#include "support/qt_printers.h"
#include "support/recording_url_opener.h"
#include "support/scripted_printing.h"
#include "support/test_backend.h"

#include "core/utils/numbers.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/search_field.h"
#include "core/widgets/summary_card.h"
#include "features/audit/presentation/audit_log_screen.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/choose_mode_screen.h"
#include "features/auth/presentation/sign_up_form.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/billing/presentation/invoice_card.h"
#include "features/billing/presentation/invoice_detail_dialog.h"
#include "features/billing/presentation/payment_gate.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/doctors/presentation/doctor_select_field.h"
#include "features/expenses/presentation/financial_sheet_screen.h"
#include "features/full_body/presentation/tests_multi_select_field.h"
#include "features/lab_profile/presentation/report_settings_screen.h"
#include "features/patients/presentation/patient_details_dialog.h"
#include "features/patients/presentation/patient_form_dialog.h"
#include "features/report_templates/presentation/report_template_form_dialog.h"
#include "features/report_templates/presentation/report_templates_screen.h"
#include "features/reports/presentation/multi_test_result_entry_screen.h"
#include "features/reports/presentation/report_view_parts.h"
#include "features/reports/presentation/report_view_screen.h"
#include "features/reports/presentation/report_whatsapp.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/reports_screen.h"
#include "features/reports/presentation/reports_table.h"
#include "features/reports/presentation/result_entry_screen.h"
#include "features/reports/presentation/result_parameter_row.h"
#include "features/staff/presentation/staff_form_dialog.h"
#include "features/staff/presentation/staff_picker_sheet.h"
#include "features/technicians/presentation/technician_select_field.h"
#include "features/tests/presentation/test_form_dialog.h"
#include "features/tests/presentation/test_template_picker.h"
#include "features/tests/presentation/tests_screen.h"
#include "features/tests/presentation/tests_table.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListView>

namespace online_lab_day_test {

using namespace quorvel;
using namespace quorvel::test;
using namespace quorvel::test::walk;

namespace {

// The password typed at sign-up and typed again at both sign-ins, so all three places must agree.
const QString kPassword = QStringLiteral("Str0ng!pass");
// Verification links are this base followed by "?id=" and the report's id; SetUp hands it to the
// program, and the QR codes on the view, the saved PDF, the printed page and the WhatsApp document
// are all compared with that link.
const QString kVerificationBase = QStringLiteral("https://verify.sunrise-lab.test/report");
const QString kDoctor = QStringLiteral("Dr. Sara Malik");
const QString kTechnician = QStringLiteral("Imran Qureshi");
const QString kStockItem = QStringLiteral("Creatinine Reagent Kit");
const QString kSugar = QStringLiteral("Blood Sugar (Fasting & Random)"); // from the standard templates
// Typed in by hand in addTests with three parameters and a link to the stock item. It is the only
// test of the first patient, so its price, 450, is that patient's whole invoice.
const QString kKidney = QStringLiteral("Kidney Function Basic");

// The fields the patient form is filled with; `tests` holds test names as the tests picker shows
// them, in the order they are ticked.
struct NewPatient
{
    QString name;
    QString age;
    QString gender;
    QString mobile;
    QStringList tests;
    // When true, the form's payment switch is turned on, so the bill is paid at registration. The
    // main test expects exactly one payment after registering, from the one patient marked paid.
    bool paid;
};

// The window the day is spent in: wide enough for the lists' tables, or the size the program opens
// with, where the reports list shows cards.
struct WindowCase
{
    // Both the test's parameter name, through the name generator of the suite instantiation, and
    // the folder the run's screenshots go to.
    const char *name;
    QSize size;
};

// Lets googletest print a case as its name and size, such as "wide 1440x900", when a parameterised
// run fails.
void PrintTo(const WindowCase &window, std::ostream *out)
{
    *out << window.name << ' ' << window.size.width() << 'x' << window.size.height();
}

// Where the pictures of a run go: a folder of the build unless the environment names one.
QString screenshotFolder(const char *run)
{
    // A non-empty variable wins; otherwise the pictures go to a folder beside the build's binary
    // directory. Each run then gets a subfolder named after its window case, so the two sizes
    // never overwrite each other's shots.
    const QByteArray chosen = qgetenv("QUORVEL_WALK_SCREENSHOTS");
    const QString root = !chosen.isEmpty()
        ? QString::fromLocal8Bit(chosen)
        : QDir(QStringLiteral(QUORVEL_BIN_DIR)).absoluteFilePath(QStringLiteral("../test-output/online_lab_day"));
    return QDir(root).filePath(QString::fromLatin1(run));
}

// One fixture object per window case; the walk's steps are members because they share the
// signed-in owner, the dashboard route and the scripted printing and URL recorders across the
// whole day.
class OnlineLabDayTest : public ClientRunTest, public ::testing::WithParamInterface<WindowCase>
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first, since it provides the backend whose address and key are
        // written into the program's environment file before launch.
        ClientRunTest::SetUp();
        // The verification links of this run point at an address of its own.
        writeEnv("SUPABASE_URL=" + QByteArray::fromStdString(backend->baseUrl())
            + "\nSUPABASE_PUBLISHABLE_KEY=" + QByteArray::fromStdString(backend->publishableKey())
            + "\nREPORT_VERIFICATION_BASE_URL=" + kVerificationBase.toUtf8() + "\n");
    }

    // ---- looking ----------------------------------------------------------------------------

    void shot(const QString &name) { shots.take(app.get(), name); }

    ::testing::AssertionResult backOnDashboard()
    {
        return eventually([&] { return top() && top() == dashboardRoute; }, "the dashboard on top");
    }

    // Waits until the floating message reads `expected`; then hides it, so that the next step
    // starts without one.
    ::testing::AssertionResult says(const QString &expected)
    {
        const std::string what = "the message \"" + expected.toStdString() + "\"";
        ::testing::AssertionResult shown = eventually([&] { return floating() == expected; }, what.c_str());
        quiet();
        return shown;
    }
    void beforeSectionChange() override { quiet(); }
    void quiet()
    {
        // Hides one message at a time while any is showing. The cap of 50 rounds stops the loop
        // from running forever if a message keeps coming back.
        for (int shown = 0; shown < 50 && navigator() && navigator()->messenger()->isShowing(); ++shown)
            navigator()->messenger()->hideCurrent();
    }

    // The first page of a document as a picture beside the screenshots, for a person to look at.
    std::optional<QByteArray> keepFirstPage(const QByteArray &pdf, const QString &name)
    {
        // Nothing is written when the page can't be rendered; the empty optional is returned to
        // the caller, which decides whether that fails the step.
        std::optional<QByteArray> page = pdfPagePng(pdf, 1, 200);
        if (page) {
            QFile file(QDir(shots.folder()).filePath(name + QStringLiteral("-page-1.png")));
            // Only records a failure; the page is still returned so the QR check can go on.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(*page) == page->size());
        }
        return page;
    }

    // A picture file of the picker's own, as the platform's picture dialog would hand it over.
    QString picture(const QString &name, QSize size, Qt::GlobalColor colour)
    {
        // The file sits in the picker's own folder; callers store the returned path in
        // `picker.path` before the click that opens the picture dialog.
        const QString path = picker.filePath(name);
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // The reports section once its list is loaded, and read afresh where a change asked it to be
    // (the list held stays on show meanwhile).
    ReportsScreen *openReports()
    {
        // Waits for both the list content and the groups controller to finish loading. Checking
        // only the content could read rows from a list held over from before a change.
        auto *reports = openSectionOf<ReportsScreen>(DashboardSection::reports);
        EXPECT_TRUE(reports);
        if (reports) {
            // The same provider instance the screen reads, so its loading state tells when the
            // fresh list has arrived.
            const std::shared_ptr<ReportGroupsController> groups = container->read(reportGroupsProvider);
            EXPECT_TRUE(eventually(
                [&] { return reports->content() == ReportsScreen::Content::list && !groups->state().isLoading(); },
                "the reports"));
        }
        return reports;
    }
    // Views a patient from the patients list.
    PatientDetailsDialog *openPatientDetails(const QString &name)
    {
        QWidget *patients = openSection(DashboardSection::patients);
        // Returns null when the patients section shows no table, and the caller then gets null
        // too, not a dialog.
        QAbstractItemView *table = visibleRows(patients);
        EXPECT_TRUE(table);
        if (!table)
            return nullptr;
        // A negative row fails the check and prints every row, so a failing run shows what the
        // list held.
        const int row = rowShowing(table->model(), name);
        EXPECT_GE(row, 0) << rowsOf(table->model()).join("\n").toStdString();
        // Column 0 of the row's actions is the one that opens the patient's details dialog waited
        // for next.
        pressRowAction(table, row, 0);
        return waitForTopOf<PatientDetailsDialog>("the patient's details");
    }

    // ---- the server's side ------------------------------------------------------------------

    std::string owner() const { return ownerId.toStdString(); }
    QStringList serverAuditActions()
    {
        QStringList actions;
        // Ordering by creation time, then by id as a tie-break, keeps entries made in the same
        // instant in a stable order for the list comparison in checkAuditLog.
        for (const auto &row : backend->adminQuery("select action from public.audit_logs where owner_id = $1::uuid "
                                                   "order by created_at, id",
                 {owner()}))
            actions << QString::fromStdString(row["action"].get<std::string>());
        return actions;
    }
    // Audit entries are written after their action; each step waits for its own before the next.
    ::testing::AssertionResult audited(const QString &action, int times = 1)
    {
        const std::string what = "the audit entry " + action.toStdString();
        // Counts are cumulative over the whole run, so callers pass the total expected so far: the
        // second saved test waits for two "test.created" entries, not one.
        return eventually([&] { return serverAuditActions().count(action) >= times; }, what.c_str());
    }
    // The stock item's quantity on the server reaches `quantity` (it is taken after the save).
    ::testing::AssertionResult stockLeft(const std::string &quantity)
    {
        return eventually(
            [&] {
                // No item filter is needed: the lab has only the one stock item added in
                // addStockItem. The quantity is cast to int, so 49.0 reads "49".
                return scalar("select quantity::int::text from public.lab_stock_items where owner_id = $1::uuid",
                           {owner()})
                    == quantity;
            },
            "the stock deduction");
    }
    std::string scalar(const std::string &sql, const std::vector<std::optional<std::string>> &params)
    {
        const nlohmann::json row = one(sql, params);
        // Falls back to "(none)" when the query finds no row, the row has no columns, or its first
        // column is null; callers compare against that text, as the owner-id check after sign-up
        // does.
        if (row.is_null() || row.begin() == row.end() || row.begin()->is_null())
            return "(none)";
        // The first column must hold a string; each query here casts its value to text for that
        // reason.
        return row.begin()->get<std::string>();
    }

    // ---- the walk's steps -------------------------------------------------------------------

    void signUpAndSignIn();
    void setUpReportSettings();
    void createReportTemplate();
    void addStockItem();
    void addTests();
    void addDoctorAndTechnician();
    void registerPatient(const NewPatient &patient);
    void enterResultsForOneTest();
    void enterResultsForAllTests();
    void releaseIsHeldBackUntilPaid();
    void recordPayment();
    void releaseReport();
    void checkBilling();
    void checkFinancialSheet();
    void checkReportFilters();
    void checkAuditLog();
    void checkHomeCounts();
    void signOutAndBackIn();

    // A fresh address per run from uniqueEmail, so repeated runs against the same backend don't
    // collide on sign-up.
    QString email;
    // The auth user's id, read right after sign-up; every server query in the walk filters by it.
    QString ownerId;
    // Recorded when the dashboard first shows and again after signing back in; backOnDashboard
    // compares the top widget with it.
    QWidget *dashboardRoute = nullptr;
    // Records each save-as and print request with its PDF; steps call clear() first so a count of
    // 1 means that step's own document.
    ScriptedPrinting printing; // reports and receipts
    // Collects links the program asks to open; the WhatsApp step expects it empty.
    RecordingUrlOpener urls;
    // Built from the window case, so each parameterised run writes to its own folder.
    Screenshots shots {screenshotFolder(GetParam().name)};
    // Set in enterResultsForOneTest from the server row; the verification link and the
    // notification check in releaseReport depend on it, so that step must run first.
    QString reportId; // the one-test patient's report
};

void OnlineLabDayTest::signUpAndSignIn()
{
    // Must come before launch: the same address is later looked up in auth.users and typed at the
    // second sign-in.
    email = uniqueEmail("lab-day");
    ASSERT_NO_FATAL_FAILURE(launch());
    // Resizing right after launch means every later screen, and whether the reports list shows a
    // table or cards, follows the chosen window case.
    app->resize(GetParam().size);
    AuthScreen *auth = authScreen();
    ASSERT_TRUE(auth) << topName().toStdString();
    shot(QStringLiteral("sign-in-screen"));

    // Clicks the centre of the second tab; the lines after it expect that tab to bring the sign-up
    // form on show.
    QTest::mouseClick(auth->tabBar(), Qt::LeftButton, {}, auth->tabBar()->tabRect(1).center());
    auto *form = auth->findChild<SignUpForm *>();
    ASSERT_TRUE(form);
    ASSERT_TRUE(eventually([&] { return form->isVisible(); }, "the sign-up form"));
    type(form->labNameField(), QStringLiteral("Sunrise Diagnostics"));
    type(form->ownerNameField(), QStringLiteral("Dr. Ada Okafor"));
    type(form->mobileField(), QStringLiteral("+15550100199"));
    type(form->emailField(), email);
    type(form->passwordField(), kPassword);
    // The picture is written before the click so the picture dialog has a file to hand back; the
    // wait that follows checks the form took it as its logo.
    picker.path = picture(QStringLiteral("sunrise-logo.png"), QSize(640, 400), Qt::darkCyan);
    click(form->findChild<QWidget *>(QStringLiteral("addLogo")));
    ASSERT_TRUE(eventually([&] { return form->logoFileName().has_value(); }, "the picked logo"));
    // The terms box is ticked just before creating the account.
    click(form->terms()->box());
    shot(QStringLiteral("sign-up-form"));
    click(form->createButton());
    ASSERT_TRUE(waitForTop(QStringLiteral("signUpSuccess")));
    shot(QStringLiteral("sign-up-success"));
    // Reads the new account's id straight from the auth schema by email; "(none)" here means the
    // account was never stored and the walk stops.
    ownerId = QString::fromStdString(scalar("select id::text from auth.users where email = $1", {email.toStdString()}));
    ASSERT_NE(ownerId, QStringLiteral("(none)"));

    click(buttonIn(top(), QStringLiteral("Continue")));
    ASSERT_TRUE(waitForTop(QStringLiteral("chooseModeScreen")));
    shot(QStringLiteral("choose-mode"));
    click(top()->findChild<QWidget *>(QStringLiteral("Continue Online")));
    ASSERT_TRUE(eventually([&] { return authScreen() != nullptr; }, "the sign-in screen"));
    LoginForm *login = authScreen()->loginForm();
    // The sign-in form is expected to carry the address used at sign-up, so only the password is
    // typed.
    ASSERT_EQ(login->emailField()->text(), email);
    type(login->passwordField(), kPassword);
    click(login->loginButton());
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    // Stored for backOnDashboard, which later steps use to know that a form or screen has closed.
    dashboardRoute = top();
    ASSERT_TRUE(dashboard());
    // A login writes an audit entry; the step waits for it so the audit log's order in
    // checkAuditLog starts with "auth.login".
    ASSERT_TRUE(audited(QStringLiteral("auth.login")));
    shot(QStringLiteral("dashboard"));

    // The account the lab is signed in with.
    QWidget *account = openSection(DashboardSection::userSettings);
    ASSERT_TRUE(account);
    // The address can arrive after the section opens, so the check waits; on failure every shown
    // text is printed.
    EXPECT_TRUE(eventually([&] { return shownTexts(account).contains(email); }, "the account's address"))
        << shownTexts(account).join(" | ").toStdString();
    shot(QStringLiteral("user-settings"));
}

void OnlineLabDayTest::setUpReportSettings()
{
    auto *settings = openSettingsPage<ReportSettingsScreen>(QStringLiteral("Report Settings"));
    ASSERT_TRUE(settings);
    // Filling before the lab's settings have loaded could let the loaded values overwrite what was
    // typed.
    ASSERT_TRUE(eventually([&] { return settings->isInitialized(); }, "the lab's settings"));
    fill(settings, QStringLiteral("Address"), QStringLiteral("12 Harbour Road, Pune"));
    fill(settings, QStringLiteral("Phone"), QStringLiteral("+15550100200"));
    fill(settings, QStringLiteral("Email *"), QStringLiteral("desk@sunrise-lab.test"));
    fill(settings, QStringLiteral("Footer Text"), QStringLiteral("Sunrise Diagnostics, open every day 7 to 9."));
    fill(settings, QStringLiteral("Disclaimer"), QStringLiteral("Results are to be read by a physician."));
    shot(QStringLiteral("report-settings"));
    // Any earlier message is hidden first, so waitForMessage reacts to the message the save
    // brings.
    quiet();
    press(settings, QStringLiteral("Save Report Settings"));
    ASSERT_TRUE(waitForMessage());
    // Kept only to explain a failure: if the stored address is wrong, the message of the save is
    // printed with it.
    const QString message = floating();
    quiet();
    // The saved values are read back from the labs row of this owner, not from the screen, so a
    // value only shown but never saved fails.
    const auto lab = one("select address, phone_number, email, report_footer_text, report_disclaimer "
                         "from public.labs where owner_id = $1::uuid",
        {owner()});
    EXPECT_EQ(lab["address"], "12 Harbour Road, Pune") << message.toStdString();
    EXPECT_EQ(lab["phone_number"], "+15550100200");
    EXPECT_EQ(lab["email"], "desk@sunrise-lab.test");
    EXPECT_EQ(lab["report_footer_text"], "Sunrise Diagnostics, open every day 7 to 9.");
    EXPECT_EQ(lab["report_disclaimer"], "Results are to be read by a physician.");
    ASSERT_TRUE(audited(QStringLiteral("lab_profile.updated")));
    click(settings->appBar()->backButton());
    ASSERT_TRUE(backOnDashboard());
}

void OnlineLabDayTest::createReportTemplate()
{
    auto *templates = openSettingsPage<ReportTemplatesScreen>(QStringLiteral("Report Templates"));
    ASSERT_TRUE(templates);
    click(templates->createButton());
    auto *dialog = waitForTopOf<ReportTemplateFormDialog>("the template form");
    ASSERT_TRUE(dialog);
    fill(dialog, QStringLiteral("Template Name *"), QStringLiteral("Clinic Letterhead"));
    fill(dialog, QStringLiteral("Footer Text"), QStringLiteral("Thank you for choosing Sunrise."));
    fill(dialog, QStringLiteral("Accent Color"), QStringLiteral("#0E7C66"));
    shot(QStringLiteral("report-template-form"));
    press(dialog, QStringLiteral("Save Template"));
    // One card means the one template saved here; its audit entry is then awaited so the log order
    // holds.
    ASSERT_TRUE(eventually([&] { return templates->cards().size() == 1; }, "the template's card"));
    ASSERT_TRUE(audited(QStringLiteral("report_template.created")));
    TemplateCard *card = templates->cards().first();
    // The new template may already be the active one; the activation click, and its audit entry,
    // happen only when no badge is shown. checkAuditLog expects an activation entry, so it assumes
    // this branch runs.
    if (!card->activeBadge()) {
        click(card->setActiveButton());
        ASSERT_TRUE(eventually(
            [&] { return !templates->cards().isEmpty() && templates->cards().first()->activeBadge(); }, "the badge"));
        ASSERT_TRUE(audited(QStringLiteral("report_template.activated")));
    }
    shot(QStringLiteral("report-templates"));
    const auto stored = one("select name, is_default::text as active, accent_color_hex from public.report_templates "
                            "where owner_id = $1::uuid",
        {owner()});
    EXPECT_EQ(stored["name"], "Clinic Letterhead");
    // is_default is cast to text, so the active template reads "true".
    EXPECT_EQ(stored["active"], "true");
    EXPECT_EQ(stored["accent_color_hex"], "#0E7C66");
    click(templates->appBar()->backButton());
    ASSERT_TRUE(backOnDashboard());
}

void OnlineLabDayTest::addStockItem()
{
    QWidget *stock = openSection(DashboardSection::stock);
    ASSERT_TRUE(stock);
    press(stock, QStringLiteral("Add Stock Item"));
    // The stock form has no type of its own to wait for; anything other than the dashboard on top
    // is taken as the form.
    ASSERT_TRUE(eventually([&] { return top() != dashboardRoute; }, "the stock form"));
    QWidget *form = top();
    fill(form, QStringLiteral("Item Name *"), kStockItem);
    fill(form, QStringLiteral("Category"), QStringLiteral("Reagents"));
    fill(form, QStringLiteral("Quantity *"), QStringLiteral("50"));
    fill(form, QStringLiteral("Unit *"), QStringLiteral("tests"));
    fill(form, QStringLiteral("Minimum Stock Level *"), QStringLiteral("10"));
    shot(QStringLiteral("stock-item-form"));
    press(form, QStringLiteral("Save Stock Item"));
    ASSERT_TRUE(backOnDashboard());
    ASSERT_TRUE(audited(QStringLiteral("stock_item.created")));
    // After saving, the dashboard's current screen is the stock list, and its table must show the
    // new item's row.
    QAbstractItemView *table = visibleRows(dashboard()->content()->screen());
    ASSERT_TRUE(table);
    ASSERT_TRUE(eventually([&] { return rowShowing(table->model(), kStockItem) >= 0; }, "the item's row"))
        << rowsOf(table->model()).join("\n").toStdString();
    // Starts at 50; saving results for the kidney test later takes 1 from it each time, giving 49
    // and then 48.
    EXPECT_EQ(
        scalar("select quantity::int::text from public.lab_stock_items where owner_id = $1::uuid and item_name = $2",
            {owner(), kStockItem.toStdString()}),
        "50");
    shot(QStringLiteral("stock"));
}

void OnlineLabDayTest::addTests()
{
    // Kept for both "Add Test" presses, since the dashboard stays on the tests section while the
    // form is open and after it closes.
    QWidget *tests = openSection(DashboardSection::tests);
    ASSERT_TRUE(tests);

    // One from the standard templates, priced.
    press(tests, QStringLiteral("Add Test"));
    auto *form = waitForTopOf<TestFormDialog>("the test form");
    ASSERT_TRUE(form);
    click(form->templateButton());
    auto *picker = waitForTopOf<TestTemplatePickerSheet>("the template picker");
    ASSERT_TRUE(picker);
    // Exact match on the display text; a count other than one means the standard templates don't
    // list the test by that name.
    const QModelIndexList found = picker->list()->model()->match(
        picker->list()->model()->index(0, 0), Qt::DisplayRole, kSugar, 1, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    shot(QStringLiteral("test-template-picker"));
    pressListRow(picker->list(), found.first().row());
    // Picking a template closes the picker and returns to the same form object, now filled from
    // the template.
    ASSERT_TRUE(eventually([&] { return topOf<TestFormDialog>() == form; }, "the form again"));
    EXPECT_EQ(form->nameField()->text(), kSugar);
    // The template brings two parameters, the fasting and random sugar rows that the all-tests
    // entry fills later.
    EXPECT_EQ(form->parameterRows().size(), 2);
    fill(form, QStringLiteral("Price"), QStringLiteral("200"));
    shot(QStringLiteral("test-form-from-template"));
    click(form->saveButton());
    ASSERT_TRUE(backOnDashboard());
    ASSERT_TRUE(audited(QStringLiteral("test.created")));

    // One typed in, with three parameters and the stock it uses.
    press(tests, QStringLiteral("Add Test"));
    form = waitForTopOf<TestFormDialog>("the test form");
    ASSERT_TRUE(form);
    fill(form, QStringLiteral("Test Name *"), kKidney);
    fill(form, QStringLiteral("Short Name"), QStringLiteral("KFB"));
    fill(form, QStringLiteral("Price"), QStringLiteral("450"));
    fill(form, QStringLiteral("Sample Type"), QStringLiteral("Serum"));
    const QList<std::array<QString, 3>> parameters = {
        {QStringLiteral("Urea"), QStringLiteral("mg/dL"), QStringLiteral("15-40")},
        {QStringLiteral("Creatinine"), QStringLiteral("mg/dL"), QStringLiteral("0.6-1.2")},
        {QStringLiteral("Calcium"), QStringLiteral("mg/dL"), QStringLiteral("8.5-10.5")},
    };
    for (const auto &parameter : parameters) {
        click(form->addParameterButton());
        // The rows must grow by one per click: 1, 2 and then 3. indexOf finds the current
        // parameter's place in the list, which works because the three names differ.
        ASSERT_TRUE(eventually(
            [&] { return form->parameterRows().size() == parameters.indexOf(parameter) + 1; }, "a parameter row"));
        ParameterRow *row = form->parameterRows().last();
        // The newest row may still be scrolling or laying out; fill needs it on show to reach its
        // fields.
        ASSERT_TRUE(eventually([&] { return onShow(row); }, "the row on show"));
        fill(row, QStringLiteral("Parameter Name *"), parameter[0]);
        fill(row, QStringLiteral("Unit"), parameter[1]);
        fill(row, QStringLiteral("Normal Range"), parameter[2]);
    }
    StockLinkSection *stock = form->stockSection();
    // The stock dropdown appears once the form has loaded the lab's items; choosing before that
    // finds nothing.
    ASSERT_TRUE(eventually([&] { return stock->shows() == StockLinkSection::Shows::items; }, "the stock items"));
    // Matches entries that begin with the item's name, so extra text shown after the name still
    // matches; the full entry text is then chosen.
    const int item = stock->dropdown()->findText(kStockItem, Qt::MatchStartsWith);
    ASSERT_GE(item, 0);
    ASSERT_NO_FATAL_FAILURE(choose(stock->dropdown(), stock->dropdown()->itemText(item)));
    ASSERT_TRUE(eventually([&] { return stock->showsQuantity(); }, "the quantity field"));
    // One unit of stock per kidney test; the server check below expects required_quantity 1, and
    // the stock checks later expect 50 to fall by one for each kidney result saved.
    ASSERT_NO_FATAL_FAILURE(typeInto(stock->quantityField(), QStringLiteral("1")));
    shot(QStringLiteral("test-form-typed"));
    click(form->saveButton());
    ASSERT_TRUE(backOnDashboard());
    ASSERT_TRUE(audited(QStringLiteral("test.created"), 2));

    // The tests section's own screen type, to read its model for the typed test's row.
    auto *screen = qobject_cast<TestsScreen *>(dashboard()->content()->screen());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(eventually([&] { return rowShowing(screen->model(), kKidney) >= 0; }, "the typed test's row"))
        << rowsOf(screen->model()).join("\n").toStdString();
    // Three parameter rows stored for the typed test: urea, creatinine and calcium.
    EXPECT_EQ(scalar("select count(*)::text from public.test_parameters p join public.tests t on t.id = p.test_id "
                     "where t.owner_id = $1::uuid and t.name = $2",
                  {owner(), kKidney.toStdString()}),
        "3");
    EXPECT_EQ(scalar("select l.required_quantity::int::text from public.test_stock_links l join public.tests t "
                     "on t.id = l.test_id where t.owner_id = $1::uuid and t.name = $2",
                  {owner(), kKidney.toStdString()}),
        "1");
    shot(QStringLiteral("tests"));
}

void OnlineLabDayTest::addDoctorAndTechnician()
{
    struct Staff
    {
        DashboardSection section;
        QString addLabel;
        QString nameLabel;
        QString name;
        QList<std::pair<QString, QString>> fields;
        QString saveLabel;
        QString table;
        QString audit;
    };
    // Doctor and technician go through one staff form with different labels; `table` names both
    // the server table queried and the screenshots, and `audit` the entry awaited after each save.
    const QList<Staff> staff = {
        {DashboardSection::doctors, QStringLiteral("Add Doctor"), QStringLiteral("Doctor Name *"), kDoctor,
            {{QStringLiteral("Clinic/Hospital Name"), QStringLiteral("City Clinic")},
                {QStringLiteral("Phone Number"), QStringLiteral("+15550100111")},
                {QStringLiteral("Designation"), QStringLiteral("Consultant Pathologist")},
                {QStringLiteral("Qualifications"), QStringLiteral("MBBS, MD")}},
            QStringLiteral("Save Doctor"), QStringLiteral("doctors"), QStringLiteral("doctor.created")},
        {DashboardSection::technicians, QStringLiteral("Add Technician"), QStringLiteral("Full Name *"), kTechnician,
            {{QStringLiteral("Phone Number *"), QStringLiteral("+15550100122")},
                {QStringLiteral("Email"), QStringLiteral("imran@sunrise-lab.test")},
                {QStringLiteral("Designation"), QStringLiteral("Lab Technician")}},
            QStringLiteral("Save Technician"), QStringLiteral("technicians"), QStringLiteral("technician.created")},
    };
    // Doctor first, then technician, matching the order of entries checkAuditLog expects.
    for (const Staff &person : staff) {
        SCOPED_TRACE(person.name.toStdString());
        QWidget *screen = openSection(person.section);
        ASSERT_TRUE(screen);
        press(screen, person.addLabel);
        auto *form = waitForTopOf<StaffFormDialog>("the staff form");
        ASSERT_TRUE(form);
        fill(form, person.nameLabel, person.name);
        for (const auto &[label, value] : person.fields)
            fill(form, label, value);
        // A separate picture per person, named from the table, so the two signature files don't
        // share a path.
        picker.path = picture(person.table + QStringLiteral("-signature.png"), QSize(300, 120), Qt::darkBlue);
        press(form, QStringLiteral("Add Signature"));
        ASSERT_TRUE(eventually([&] { return form->pickedSignature().has_value(); }, "the picked signature"));
        shot(person.table + QStringLiteral("-form"));
        press(form, person.saveLabel);
        ASSERT_TRUE(backOnDashboard());
        ASSERT_TRUE(audited(person.audit));
        // The table name comes from the fixed list above and is joined into the SQL; the signature
        // path must be set on the stored row.
        const std::string signature = scalar("select signature_path from public." + person.table.toStdString()
                + " where owner_id = $1::uuid and name = $2",
            {owner(), person.name.toStdString()});
        EXPECT_NE(signature, "(none)") << "the signature is stored with the record";
        shot(person.table);
    }
}

void OnlineLabDayTest::registerPatient(const NewPatient &patient)
{
    QWidget *patients = openSection(DashboardSection::patients);
    ASSERT_TRUE(patients);
    press(patients, QStringLiteral("Add Patient"));
    auto *form = waitForTopOf<PatientFormDialog>("the patient form");
    ASSERT_TRUE(form);
    fill(form, QStringLiteral("Patient Name *"), patient.name);
    fill(form, QStringLiteral("Age *"), patient.age);
    // Gender is chosen from the form's dropdown, so the value must be one of its entries.
    ASSERT_NO_FATAL_FAILURE(choose(form->genderField()->box(), patient.gender));
    fill(form, QStringLiteral("Mobile"), patient.mobile);
    // Every patient is referred by the one doctor; the doctor filter in checkReportFilters relies
    // on this.
    ASSERT_NO_FATAL_FAILURE(pickStaff(form->doctorField()->box(), kDoctor));
    EXPECT_EQ(form->doctorField()->shownText(), kDoctor);

    click(form->testsField()->box());
    auto *sheet = waitForTopOf<TestsPickerSheet>("the tests picker");
    ASSERT_TRUE(sheet);
    // The catalogue holds exactly the two tests made in addTests.
    ASSERT_TRUE(eventually([&] { return sheet->rows().size() == 2; }, "the catalogue's tests"));
    for (const QString &test : patient.tests) {
        QCheckBox *box = nullptr;
        for (QCheckBox *row : sheet->rows())
            box = row->text() == test ? row : box;
        ASSERT_TRUE(box) << test.toStdString();
        click(box);
    }
    // The selection must equal the list in the same order, so ticking order matters.
    EXPECT_EQ(sheet->selected(), patient.tests);
    shot(QStringLiteral("tests-picker"));
    click(sheet->doneButton());
    // The form is read only after the picker has closed and handed its selection back.
    ASSERT_TRUE(eventually([&] { return topOf<TestsPickerSheet>() == nullptr; }, "the picker to close"));
    EXPECT_EQ(form->selectedTests(), patient.tests);
    if (patient.paid) {
        click(form->paymentSwitch());
        EXPECT_TRUE(form->paymentReceived());
    }
    // Each patient's form shot is named from the first word of the name, lowercased.
    shot(QStringLiteral("patient-form-") + patient.name.section(QLatin1Char(' '), 0, 0).toLower());
    press(form, QStringLiteral("Save Patient"));
    ASSERT_TRUE(backOnDashboard());
    QAbstractItemView *table = visibleRows(dashboard()->content()->screen());
    ASSERT_TRUE(table);
    // The patients list reloads after the save; the wait lasts until the new name has a row.
    ASSERT_TRUE(eventually([&] { return rowShowing(table->model(), patient.name) >= 0; }, "the patient's row"))
        << rowsOf(table->model()).join("\n").toStdString();
}

void OnlineLabDayTest::enterResultsForOneTest()
{
    PatientDetailsDialog *details = nullptr;
    // The helper's own assertions are fatal failures inside it, so the wrapper stops this step as
    // well when they fail.
    ASSERT_NO_FATAL_FAILURE(details = openPatientDetails(QStringLiteral("Asha Verma")));
    ASSERT_TRUE(details);
    shot(QStringLiteral("patient-details"));
    click(details->testsSection()->enterResultButton());
    auto *entry = waitForTopOf<ResultEntryScreen>("result entry");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(eventually([&] { return entry->body() == ResultEntryPage::Body::form; }, "the result form"))
        << entry->message().toStdString();
    // The technician chosen here is read back from the report row below.
    ASSERT_NO_FATAL_FAILURE(pickStaff(entry->technicianField()->box(), kTechnician));

    struct Typed
    {
        QString parameter;
        QString value;
        ResultFlag flag;
        bool critical;
    };
    // Against the ranges typed in addTests: urea 30 lies inside 15-40, creatinine 1.5 is above
    // 1.2, calcium 14 is above 10.5 and also marked critical.
    const QList<Typed> typed = {
        {QStringLiteral("Urea"), QStringLiteral("30"), ResultFlag::normal, false},
        {QStringLiteral("Creatinine"), QStringLiteral("1.5"), ResultFlag::high, false},
        {QStringLiteral("Calcium"), QStringLiteral("14"), ResultFlag::high, true},
    };
    for (const Typed &value : typed) {
        SCOPED_TRACE(value.parameter.toStdString());
        ResultParameterRow *row = entry->row(value.parameter);
        ASSERT_TRUE(row);
        // Focus first, then real key clicks, so the row reacts as it would to typing; the flag and
        // critical mark are read right after.
        row->editor()->setFocus();
        QTest::keyClicks(row->editor(), value.value);
        EXPECT_EQ(row->flag(), value.flag);
        EXPECT_EQ(row->isCritical(), value.critical);
    }
    // One critical value is enough to show the warning; calcium is the only one here.
    ASSERT_TRUE(entry->criticalWarning());
    EXPECT_TRUE(onShow(entry->criticalWarning())) << "a critical value raises the warning";
    shot(QStringLiteral("result-entry-one-test"));
    // Hidden before saving so `says` waits for the saved message, not one left from before.
    quiet();
    click(entry->saveButton());
    // On failure the entry screen's error text is printed to show why it stayed open.
    ASSERT_TRUE(backOnDashboard()) << entry->errorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(says(TestsSection::kSavedMessage));
    ASSERT_TRUE(audited(QStringLiteral("report.results_saved")));

    // The technician is joined with a left join, so a report saved without one still returns a
    // row, with a null name.
    const auto report = one("select r.id::text as id, r.status, t.name as technician from public.reports r "
                            "join public.patients p on p.id = r.patient_id left join public.technicians t "
                            "on t.id = r.technician_id where r.owner_id = $1::uuid and p.full_name = $2",
        {owner(), "Asha Verma"});
    ASSERT_FALSE(report.is_null());
    // Kept for the verification link and the notification check in releaseReport.
    reportId = QString::fromStdString(report["id"].get<std::string>());
    EXPECT_EQ(report["status"], "Completed");
    EXPECT_EQ(report["technician"], kTechnician.toStdString());
    const nlohmann::json results = backend->adminQuery(
        "select parameter_name, result_value, result_flag from public.report_results where report_id = $1::uuid "
        "order by parameter_name",
        {reportId.toStdString()});
    // Ordered by parameter name, the three rows come back as calcium, creatinine, urea, which the
    // next three checks follow.
    ASSERT_EQ(results.size(), 3u) << results.dump();
    EXPECT_EQ(results[0]["result_flag"], "High"); // Calcium
    EXPECT_EQ(results[1]["result_flag"], "High"); // Creatinine
    EXPECT_EQ(results[2]["result_flag"], "Normal"); // Urea
    // The stock the test uses is taken once the results are saved.
    EXPECT_TRUE(stockLeft("49"));
    shot(QStringLiteral("results-saved"));
}

void OnlineLabDayTest::enterResultsForAllTests()
{
    PatientDetailsDialog *details = nullptr;
    ASSERT_NO_FATAL_FAILURE(details = openPatientDetails(QStringLiteral("Ravi Kumar")));
    ASSERT_TRUE(details);
    click(details->testsSection()->enterResultsButton());
    auto *entry = waitForTopOf<MultiTestResultEntryScreen>("result entry for all tests");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(eventually([&] { return entry->body() == ResultEntryPage::Body::form; }, "the result form"))
        << entry->message().toStdString();
    // Both of the patient's tests are found, kidney before sugar.
    EXPECT_EQ(entry->foundTests(), (QStringList {kKidney, kSugar}));
    ASSERT_NO_FATAL_FAILURE(pickStaff(entry->technicianField()->box(), kTechnician));
    const QList<std::tuple<QString, QString, QString>> values = {
        {kKidney, QStringLiteral("Urea"), QStringLiteral("22")},
        {kKidney, QStringLiteral("Creatinine"), QStringLiteral("0.9")},
        {kKidney, QStringLiteral("Calcium"), QStringLiteral("9.1")},
        {kSugar, QStringLiteral("Fasting Blood Sugar"), QStringLiteral("92")},
        {kSugar, QStringLiteral("Random Blood Sugar"), QStringLiteral("260")},
    };
    // Each value is typed into its test's section; the row is found by parameter name, keeping the
    // last match.
    for (const auto &[test, parameter, value] : values) {
        TestSection *section = entry->section(test);
        ASSERT_TRUE(section) << test.toStdString();
        ResultParameterRow *row = nullptr;
        for (ResultParameterRow *candidate : section->rows())
            row = candidate->parameterName() == parameter ? candidate : row;
        ASSERT_TRUE(row) << parameter.toStdString();
        row->editor()->setFocus();
        QTest::keyClicks(row->editor(), value);
    }
    // Of the two sugar values, one is expected to be marked critical, and the section's pill must
    // read as the text for a count of 1.
    EXPECT_EQ(entry->section(kSugar)->criticalPillText(), TestSection::criticalPillTextFor(1));
    shot(QStringLiteral("result-entry-all-tests"));
    quiet();
    click(entry->saveButton());
    ASSERT_TRUE(backOnDashboard()) << entry->errorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(says(TestsSection::kSavedMessage));
    // Two results_saved entries in all: one per save, though this save covers two tests.
    ASSERT_TRUE(audited(QStringLiteral("report.results_saved"), 2));
    // One completed report per test, so two for this patient with two tests.
    EXPECT_EQ(scalar("select count(*)::text from public.reports r join public.patients p on p.id = r.patient_id "
                     "where r.owner_id = $1::uuid and p.full_name = $2 and r.status = 'Completed'",
                  {owner(), "Ravi Kumar"}),
        "2");
    // Only the kidney test is linked to stock, so this save takes one more: 49 down to 48.
    EXPECT_TRUE(stockLeft("48"));
}

void OnlineLabDayTest::releaseIsHeldBackUntilPaid()
{
    ReportsScreen *reports = nullptr;
    ASSERT_NO_FATAL_FAILURE(reports = openReports());
    ASSERT_TRUE(reports);
    QAbstractItemView *table = visibleRows(reports);
    ASSERT_TRUE(table);
    // The first patient's invoice is still unpaid at this point; the second patient paid at
    // registration.
    const int row = rowShowing(table->model(), QStringLiteral("Asha Verma"));
    ASSERT_GE(row, 0) << rowsOf(table->model()).join("\n").toStdString();
    quiet();
    // Asking for the PDF of an unpaid report must show the payment-pending message and offer
    // nothing to save or print.
    pressRowAction(table, row, ReportsTable::pdfAction);
    ASSERT_TRUE(waitForMessage());
    shot(QStringLiteral("release-held-back"));
    EXPECT_TRUE(says(kPaymentPendingMessage));
    // Nothing in the recorder shows the release was stopped before any document was produced.
    EXPECT_TRUE(printing.asked.isEmpty()) << "nothing was offered to save or print";
}

void OnlineLabDayTest::recordPayment()
{
    auto *billing = openSectionOf<BillingScreen>(DashboardSection::billing);
    ASSERT_TRUE(billing);
    ASSERT_TRUE(eventually([&] { return billing->content() == BillingScreen::Content::list; }, "the invoices"));
    InvoiceCardList *cards = billing->cardList();
    int row = -1;
    // The invoice list may still be filling; the wait keeps the last index whose patient matches
    // and ends once one is found.
    ASSERT_TRUE(eventually(
        [&] {
            const QList<Invoice> &invoices = cards->cardsModel()->invoices();
            for (int i = 0; i < invoices.size(); ++i)
                row = invoices[i].patientName == QStringLiteral("Asha Verma") ? i : row;
            return row >= 0;
        },
        "the unpaid invoice"));
    const Invoice invoice = cards->cardsModel()->invoice(row);
    EXPECT_EQ(invoice.status(), InvoiceStatus::unpaid);
    // The unpaid invoice holds only the kidney test at 450.
    EXPECT_DOUBLE_EQ(invoice.totalAmount(), 450);
    shot(QStringLiteral("billing-before-payment"));
    // Scrolled into view first, since in the smaller window the card may lie below the visible
    // part.
    cards->scrollTo(cards->model()->index(row, 0));
    // A click 24 pixels inside the card's top-left corner, on the card itself and not in the gap
    // between cards.
    QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, cards->cardRect(row).topLeft() + QPoint(24, 24));
    auto *detail = waitForTopOf<InvoiceDetailDialog>("the invoice");
    ASSERT_TRUE(detail);
    // The button may come only once the invoice's details have loaded.
    ASSERT_TRUE(eventually([&] { return detail->recordPaymentButton() != nullptr; }, "Record Payment"));
    shot(QStringLiteral("invoice-detail"));
    click(detail->recordPaymentButton());
    auto *payment = waitForTopOf<RecordPaymentDialog>("the payment form");
    ASSERT_TRUE(payment);
    // The amount starts at the amount owing, 450, in the dialog's own formatting.
    EXPECT_EQ(payment->amountField()->text(), RecordPaymentDialog::initialAmountText(450));
    ASSERT_NO_FATAL_FAILURE(choose(payment->methodBox(), QStringLiteral("Cash")));
    fill(payment, QStringLiteral("Note"), QStringLiteral("Paid at the desk"));
    shot(QStringLiteral("record-payment"));
    click(payment->saveButton());
    ASSERT_TRUE(eventually([&] { return topOf<RecordPaymentDialog>() == nullptr; }, "the payment form to close"));
    // A single payment of 450 pays the invoice in full; the sum below checks it.
    ASSERT_TRUE(audited(QStringLiteral("payment.recorded")));
    EXPECT_EQ(scalar("select sum(p.amount)::int::text from public.payments p join public.invoices i on i.id = "
                     "p.invoice_id join public.patients pt on pt.id = i.patient_id where p.owner_id = $1::uuid "
                     "and pt.full_name = $2",
                  {owner(), "Asha Verma"}),
        "450");
    shot(QStringLiteral("invoice-paid"));

    // The receipt of the settled invoice.
    auto *paid = topOf<InvoiceDetailDialog>();
    ASSERT_TRUE(paid);
    // Cleared so the count of 1 below is the receipt only.
    printing.clear();
    click(paid->receiptButton());
    ASSERT_TRUE(eventually(
        [&] { return printing.count(ScriptedPrinting::Way::print) == 1 && !paid->isBusy(); }, "the receipt"));
    EXPECT_TRUE(keepFirstPage(printing.lastPdf(), QStringLiteral("receipt")));
    const std::optional<QStringList> receipt = pdfPagesText(printing.lastPdf());
    ASSERT_TRUE(receipt);
    // The receipt names the lab that issues it, though no screen of the billing section shows its profile.
    for (const char *text : {"Sunrise Diagnostics", "INV-00001", "Asha Verma", "Kidney Function Basic", "450"})
        EXPECT_TRUE(receipt->join('\n').contains(QString::fromLatin1(text))) << text;
    click(paid->closeButton());
    ASSERT_TRUE(backOnDashboard());
}

void OnlineLabDayTest::releaseReport()
{
    ReportsScreen *reports = nullptr;
    ASSERT_NO_FATAL_FAILURE(reports = openReports());
    ASSERT_TRUE(reports);
    QAbstractItemView *table = visibleRows(reports);
    ASSERT_TRUE(table);
    pressRowAction(table, rowShowing(table->model(), QStringLiteral("Asha Verma")), ReportsTable::viewAction);
    auto *view = waitForTopOf<ReportViewScreen>("the report");
    ASSERT_TRUE(view);
    ASSERT_TRUE(eventually([&] { return view->content() == ReportViewScreen::Content::report; }, "the report body"));
    // The link every QR must carry: the verification base, "?id=" and the report's id.
    const QString link = kVerificationBase + QStringLiteral("?id=") + reportId;
    // The header lays itself out for its width, then its tile resolves the link.
    EXPECT_TRUE(eventually(
        [&] {
            return view->header() && view->header()->qrTile()
                && view->header()->qrTile()->link() == std::optional<QString>(link);
        },
        "the verification tile's link"));
    shot(QStringLiteral("report-view"));

    // The PDF, offered to the save dialog; its QR holds the report's link.
    printing.clear();
    click(view->buttons()->button(ReleaseAction::pdf));
    // Waits for the save-as request, then for both audit entries it leads to, in order.
    ASSERT_TRUE(eventually([&] { return printing.count(ScriptedPrinting::Way::saveAs) == 1; }, "the PDF"));
    ASSERT_TRUE(audited(QStringLiteral("report.pdf_generated")));
    ASSERT_TRUE(audited(QStringLiteral("report.pdf_downloaded")));
    // The PDF tools come with the build's dependencies; the walk reads the document as a person would.
    const std::optional<QStringList> pages = pdfPagesText(printing.lastPdf());
    // Each PDF tool returns an empty optional when it can't run, so each message names the tool a
    // failed run lacks.
    ASSERT_TRUE(pages) << "pdftotext is missing";
    EXPECT_TRUE(pages->join('\n').contains(QStringLiteral("Asha Verma")));
    EXPECT_TRUE(pages->join('\n').contains(QStringLiteral("Calcium")));
    const std::optional<QByteArray> page = keepFirstPage(printing.lastPdf(), QStringLiteral("report"));
    ASSERT_TRUE(page) << "pdftoppm is missing";
    const std::optional<QStringList> codes = decodeQrCodes(*page);
    ASSERT_TRUE(codes) << "zbarimg is missing";
    EXPECT_EQ(*codes, QStringList {link});
    shot(QStringLiteral("report-pdf-offered"));

    // A PDF printer picked in the print dialog.
    printing.clear();
    // Printing is scripted to pick a PDF printer, so the job's output can be read back as a PDF.
    click(view->buttons()->button(ReleaseAction::print));
    ASSERT_TRUE(eventually(
        [&] {
            // Also waits until the print action is no longer busy, so the next release action
            // isn't pressed while this one runs.
            return printing.count(ScriptedPrinting::Way::print) == 1 && !view->release()->isBusy(ReleaseAction::print);
        },
        "the print job"));
    ASSERT_TRUE(audited(QStringLiteral("report.printed")));
    const QByteArray printedPdf = printing.output();
    EXPECT_TRUE(printedPdf.startsWith("%PDF"));
    // The printer's black-and-white page still carries a readable link.
    const std::optional<QByteArray> printedPage = keepFirstPage(printedPdf, QStringLiteral("printed"));
    ASSERT_TRUE(printedPage);
    // The printed output is read on its own, since it need not match the saved PDF; its QR must
    // still decode to the same link.
    EXPECT_EQ(decodeQrCodes(*printedPage), std::optional<QStringList>(QStringList {link}));
    const std::optional<QStringList> printedText = pdfPagesText(printedPdf);
    ASSERT_TRUE(printedText);
    EXPECT_TRUE(printedText->join('\n').contains(QStringLiteral("Asha Verma")));
    shot(QStringLiteral("report-printed"));

    // Over WhatsApp through the lab's message provider.
    quiet();
    click(view->buttons()->button(ReleaseAction::whatsApp));
    EXPECT_TRUE(says(whatsapp_report::kSent));
    ASSERT_TRUE(audited(QStringLiteral("report.sent_whatsapp")));
    std::vector<quorvel::backend::testing::RecordedMessage> sent;
    // Only WhatsApp messages are kept; the backend also records the patients' SMS messages.
    for (const auto &message : backend->recordedMessages(owner())) {
        if (message.channel == "whatsapp")
            sent.push_back(message);
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(urls.opened.isEmpty()) << "the report goes through the lab's provider, not a browser";
    // The recipient is the mobile number the first patient was registered with.
    EXPECT_EQ(sent[0].recipient, "+15550100301");
    EXPECT_EQ(sent[0].fileName, "PT-00001_Kidney Function Basic_report.pdf");
    EXPECT_EQ(
        sent[0].caption, std::optional<std::string>("Your laboratory report from Sunrise Diagnostics is attached."));
    // One notification row for the WhatsApp send, tied to this report and marked sent.
    const auto notification = one("select status, report_id::text as report from public.notifications "
                                  "where owner_id = $1::uuid and channel = 'whatsapp'",
        {owner()});
    EXPECT_EQ(notification["status"], "Sent");
    EXPECT_EQ(notification["report"], reportId.toStdString());
    const QByteArray document = QByteArray::fromStdString(sent[0].document);
    EXPECT_TRUE(document.startsWith("%PDF"));
    // The sent document is rendered and its QR read, as with the saved and printed PDFs.
    const std::optional<QByteArray> sentPage = pdfPagePng(document, 1, 200);
    ASSERT_TRUE(sentPage);
    EXPECT_EQ(decodeQrCodes(*sentPage), std::optional<QStringList>(QStringList {link}));
    shot(QStringLiteral("report-sent-whatsapp"));
    click(view->appBar()->backButton());
    ASSERT_TRUE(backOnDashboard());

    // The patient who paid at registration gets one document for both tests, straight from the list.
    ASSERT_NO_FATAL_FAILURE(reports = openReports());
    ASSERT_TRUE(reports);
    table = visibleRows(reports);
    ASSERT_TRUE(table);
    printing.clear();
    // The second patient's row holds both tests; its PDF action saves one document for the two.
    pressRowAction(table, rowShowing(table->model(), QStringLiteral("Ravi Kumar")), ReportsTable::pdfAction);
    ASSERT_TRUE(eventually([&] { return printing.count(ScriptedPrinting::Way::saveAs) == 1; }, "the combined PDF"));
    // The second download entry; pdf_generated is awaited only through the audit list later, where
    // checkAuditLog expects it just before this one.
    ASSERT_TRUE(audited(QStringLiteral("report.pdf_downloaded"), 2));
    const std::optional<QStringList> combined = pdfPagesText(printing.lastPdf());
    ASSERT_TRUE(combined);
    for (const QString &test : {kKidney, kSugar})
        EXPECT_TRUE(combined->join('\n').contains(test)) << test.toStdString();
    EXPECT_TRUE(combined->join('\n').contains(QStringLiteral("Ravi Kumar")));
    // Released from the list, where nothing else asked for the lab profile: still the lab's own document.
    EXPECT_TRUE(combined->join('\n').contains(QStringLiteral("Generated by: Sunrise Diagnostics")))
        << combined->join('\n').toStdString();
    shot(QStringLiteral("combined-pdf-offered"));
}

void OnlineLabDayTest::checkBilling()
{
    auto *billing = openSectionOf<BillingScreen>(DashboardSection::billing);
    ASSERT_TRUE(billing);
    ASSERT_TRUE(eventually([&] { return billing->content() == BillingScreen::Content::list; }, "the invoices"));
    struct Expected
    {
        QString patient;
        double total;
        InvoiceStatus status;
    };
    // One invoice per patient: 450 for the kidney test, 450 + 200 = 650 for both tests, and 200
    // for the sugar test alone, which is never paid.
    const QList<Expected> expected = {
        {QStringLiteral("Asha Verma"), 450, InvoiceStatus::paid},
        {QStringLiteral("Ravi Kumar"), 650, InvoiceStatus::paid},
        {QStringLiteral("Meena Joseph"), 200, InvoiceStatus::unpaid},
    };
    // Read once with no wait, since the list was already loaded by the check above.
    const QList<Invoice> invoices = billing->cardList()->cardsModel()->invoices();
    ASSERT_EQ(invoices.size(), expected.size());
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.patient.toStdString());
        // Invoices are matched by patient name, so their order in the list does not matter.
        auto found = std::find_if(
            invoices.begin(), invoices.end(), [&](const Invoice &i) { return i.patientName == e.patient; });
        ASSERT_NE(found, invoices.end());
        EXPECT_DOUBLE_EQ(found->totalAmount(), e.total);
        EXPECT_EQ(found->status(), e.status);
    }
    shot(QStringLiteral("billing"));

    // The status filter keeps the unpaid one.
    ASSERT_NO_FATAL_FAILURE(choose(billing->filterBar()->statusBox(), QStringLiteral("Unpaid")));
    // Only the third patient's 200 invoice is still unpaid, so one invoice must remain.
    ASSERT_TRUE(eventually([&] { return billing->cardList()->cardsModel()->invoices().size() == 1; }, "the filter"));
    EXPECT_EQ(billing->cardList()->cardsModel()->invoice(0).patientName, QStringLiteral("Meena Joseph"));
    shot(QStringLiteral("billing-unpaid"));
}

void OnlineLabDayTest::checkFinancialSheet()
{
    auto *sheet = openSectionOf<FinancialSheetScreen>(DashboardSection::financialSheet);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(eventually([&] { return sheet->content() == FinancialSheetScreen::Content::summary; }, "the summary"));
    // Read from the server and checked: 450 paid at the desk plus 650 paid at registration is
    // 1100.
    const double paid = std::stod(
        scalar("select coalesce(sum(amount), 0)::text from public.payments where owner_id = $1::uuid", {owner()}));
    EXPECT_DOUBLE_EQ(paid, 1100);
    // Every figure the sheet shows follows from the invoices and the payments on the server.
    const QMap<QString, QString> expected = {
        {QStringLiteral("Total Sales / Revenue"), formatAmount(1300)},
        {QStringLiteral("Tests / Sales"), QStringLiteral("4")},
        {QStringLiteral("Received"), formatAmount(paid)},
        {QStringLiteral("Pending"), formatAmount(200)},
        {QStringLiteral("Expenses"), formatAmount(0)},
        {QStringLiteral("Net Revenue"), formatAmount(paid)},
    };
    QMap<QString, QString> shown;
    EXPECT_TRUE(eventually(
        [&] {
            shown.clear();
            for (SummaryCard *card : sheet->summaryCards()->cards())
                shown.insert(card->label(), card->value());
            // Two transaction rows, one per payment; the wait also ends only when every card's
            // label and value match.
            return shown == expected && sheet->transactionPanel()->view()->rowsModel()->rowCount() == 2;
        },
        "the day's figures"))
        << QStringList(shown.values()).join(", ").toStdString();
    shot(QStringLiteral("financial-sheet"));
}

void OnlineLabDayTest::checkReportFilters()
{
    ReportsScreen *reports = nullptr;
    ASSERT_NO_FATAL_FAILURE(reports = openReports());
    ASSERT_TRUE(reports);
    ReportsFilterBar *bar = reports->filterBar();
    // Reads the name column of each row and sorts the names, so comparisons ignore the list's
    // order.
    auto names = [&] {
        QStringList shown;
        const ReportGroupsModel *model = reports->table()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            shown << model->index(row, ReportGroupsModel::nameColumn).data().toString();
        shown.sort();
        return shown;
    };
    // A report exists once its results are saved: the patient still waiting for them is not listed.
    const QStringList everyone = {QStringLiteral("Asha Verma"), QStringLiteral("Ravi Kumar")};
    EXPECT_EQ(names(), everyone);
    struct Filter
    {
        const char *name;
        QWidget *field; // a text filter, or none for the status
        QString text;
        QStringList shown;
    };
    // The name filter "ravi" keeps one patient; "Blood Sugar" matches only the second patient,
    // since the third has no report; the doctor filter keeps both, as every patient has the same
    // doctor; no report is pending, so that status leaves nothing.
    const QList<Filter> filters = {
        {"patient name", bar->nameField(), QStringLiteral("ravi"), {QStringLiteral("Ravi Kumar")}},
        {"test", bar->testField(), QStringLiteral("Blood Sugar"), {QStringLiteral("Ravi Kumar")}},
        {"doctor", bar->doctorField(), QStringLiteral("Malik"), everyone},
        {"status completed", nullptr, QStringLiteral("Completed"), everyone},
        {"status pending", nullptr, QStringLiteral("Pending"), {}},
    };
    for (const Filter &filter : filters) {
        SCOPED_TRACE(filter.name);
        // Text filters hold a line edit inside their field; the status filter has no field and
        // goes through its dropdown instead.
        QLineEdit *editor = filter.field ? filter.field->findChild<QLineEdit *>() : nullptr;
        if (filter.field) {
            ASSERT_TRUE(editor);
            editor->setFocus();
            QTest::keyClicks(editor, filter.text);
        } else {
            ASSERT_NO_FATAL_FAILURE(choose(bar->statusDropdown()->box(), filter.text));
        }
        // With nothing left the list gives way to the no-results panel.
        EXPECT_TRUE(eventually(
            [&] {
                // An empty expected list means the no-results panel, not an empty table.
                return filter.shown.isEmpty()
                    ? reports->content() == ReportsScreen::Content::noResults
                    : reports->content() == ReportsScreen::Content::list && names() == filter.shown;
            },
            "the filtered reports"))
            << names().join(", ").toStdString();
        shot(QStringLiteral("reports-filter-") + QString::fromLatin1(filter.name).replace(' ', '-'));
        // Each filter is undone before the next; for the status, the dropdown's first entry is
        // chosen, which the final check expects to list every report again.
        if (editor)
            editor->clear();
        else
            ASSERT_NO_FATAL_FAILURE(choose(bar->statusDropdown()->box(), bar->statusDropdown()->box()->itemText(0)));
    }
    EXPECT_TRUE(eventually([&] { return names() == everyone; }, "every report again"));
}

void OnlineLabDayTest::checkAuditLog()
{
    // Oldest first: sign-in, set-up, three registrations, two result saves, the payment, then the
    // release: generated and downloaded for the view's PDF, the print, the WhatsApp send, and a
    // second generated and downloaded pair for the combined PDF.
    const QStringList expected = {
        QStringLiteral("auth.login"),
        QStringLiteral("lab_profile.updated"),
        QStringLiteral("report_template.created"),
        QStringLiteral("report_template.activated"),
        QStringLiteral("stock_item.created"),
        QStringLiteral("test.created"),
        QStringLiteral("test.created"),
        QStringLiteral("doctor.created"),
        QStringLiteral("technician.created"),
        QStringLiteral("patient.created"),
        QStringLiteral("patient.created"),
        QStringLiteral("patient.created"),
        QStringLiteral("report.results_saved"),
        QStringLiteral("report.results_saved"),
        QStringLiteral("payment.recorded"),
        QStringLiteral("report.pdf_generated"),
        QStringLiteral("report.pdf_downloaded"),
        QStringLiteral("report.printed"),
        QStringLiteral("report.sent_whatsapp"),
        QStringLiteral("report.pdf_generated"),
        QStringLiteral("report.pdf_downloaded"),
    };
    // Each patient had a registration SMS; the two with results a report-ready one. They are sent
    // without waiting, so their entries fall where they land.
    QStringList texted;
    // Collects any text that lacks the lab's name, to report all of them together.
    QStringList withoutLabName;
    EXPECT_TRUE(eventually(
        [&] {
            // Cleared on each try, since the wait calls this check again and again.
            texted.clear();
            withoutLabName.clear();
            for (const auto &message : backend->recordedMessages(owner())) {
                if (message.channel != "sms")
                    continue;
                texted << QString::fromStdString(message.recipient);
                // Report Settings was opened and closed before any patient came: every text
                // still names the lab.
                if (message.message.find("Sunrise Diagnostics") == std::string::npos)
                    withoutLabName << QString::fromStdString(message.message);
            }
            texted.sort();
            // Sorted recipients: the first two patients have two texts each, registration and
            // report ready, and the third has one, giving 5.
            return texted
                == QStringList {"+15550100301", "+15550100301", "+15550100302", "+15550100302", "+15550100303"};
        },
        "the patients' text messages"))
        << texted.join(", ").toStdString();
    EXPECT_TRUE(withoutLabName.isEmpty()) << withoutLabName.join(" | ").toStdString();
    // Five SMS audit entries, one per text above.
    EXPECT_TRUE(audited(QStringLiteral("sms.sent"), 5));
    QStringList stored = serverAuditActions();
    // SMS entries are removed before comparing because they land at no fixed place in the order.
    stored.removeIf([](const QString &action) { return action.startsWith(QStringLiteral("sms.")); });
    EXPECT_EQ(stored, expected);

    auto *audit = openSectionOf<AuditLogScreen>(DashboardSection::auditLogs);
    ASSERT_TRUE(audit);
    ASSERT_TRUE(eventually([&] { return audit->content() == AuditLogScreen::Content::list; }, "the entries"));
    QStringList shown;
    for (const AuditLogEntry &entry : audit->list()->entriesModel()->entries())
        shown.prepend(entry.action); // newest first on screen
    // Same removal as for the server's list, so both are compared against the same expected list.
    shown.removeIf([](const QString &action) { return action.startsWith(QStringLiteral("sms.")); });
    EXPECT_EQ(shown, expected);
    shot(QStringLiteral("audit-log"));
}

void OnlineLabDayTest::checkHomeCounts()
{
    QWidget *home = openSection(DashboardSection::dashboard);
    ASSERT_TRUE(home);
    // Three patients with 1 + 2 + 1 tests; three reports completed today.
    const QMap<QString, QString> expected = {
        {QStringLiteral("Total Patients"), QStringLiteral("3")},
        {QStringLiteral("Today's Patients"), QStringLiteral("3")},
        {QStringLiteral("Today's Tests"), QStringLiteral("4")},
        {QStringLiteral("Today's Reports"), QStringLiteral("3")},
    };
    QMap<QString, QString> shown;
    EXPECT_TRUE(eventually(
        [&] {
            shown.clear();
            // Only cards on show are read; hidden summary cards elsewhere in the section could
            // carry other counts.
            for (SummaryCard *card : home->findChildren<SummaryCard *>()) {
                if (onShow(card))
                    shown.insert(card->label(), card->value());
            }
            return shown == expected;
        },
        "the day's counts"))
        << QStringList(shown.keys()).join(", ").toStdString() << " / "
        << QStringList(shown.values()).join(", ").toStdString();
    shot(QStringLiteral("dashboard-end-of-day"));
}

void OnlineLabDayTest::signOutAndBackIn()
{
    ASSERT_TRUE(dashboard());
    click(dashboard()->sidebar()->logoutTile());
    // Signing out goes back to the sign-in screen and writes a logout entry, awaited next.
    ASSERT_TRUE(eventually([&] { return authScreen() != nullptr; }, "the sign-in screen"));
    ASSERT_TRUE(audited(QStringLiteral("auth.logout")));
    shot(QStringLiteral("signed-out"));
    ASSERT_NO_FATAL_FAILURE(signIn(email, kPassword, false));
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    // The new session shows a new dashboard, so backOnDashboard must compare with it from here on.
    dashboardRoute = top();
    // Two logins in all: the first after sign-up and this one.
    ASSERT_TRUE(audited(QStringLiteral("auth.login"), 2));
    // The lab's records come back with the new session.
    QWidget *patients = openSection(DashboardSection::patients);
    ASSERT_TRUE(patients);
    const bool listed = eventually(
        [&] {
            QAbstractItemView *table = visibleRows(patients);
            // Three rows means the three registered patients came back with the new session.
            return table && table->model()->rowCount() == 3;
        },
        "the lab's patients");
    // The shot is taken before the check, so a failed listing still leaves its picture.
    shot(QStringLiteral("signed-in-again"));
    EXPECT_TRUE(listed) << shownTexts(patients).join(" | ").toStdString();
}

} // namespace

// The steps run in order and each depends on the ones before it; ASSERT_NO_FATAL_FAILURE ends the
// walk at the first fatal failure, so later steps never run on a broken state.
TEST_P(OnlineLabDayTest, ANewLabsFirstDayFromSignUpToTheAuditLog)
{
    {
        SCOPED_TRACE("sign up and sign in");
        ASSERT_NO_FATAL_FAILURE(signUpAndSignIn());
    }
    {
        SCOPED_TRACE("report settings");
        ASSERT_NO_FATAL_FAILURE(setUpReportSettings());
    }
    {
        SCOPED_TRACE("report template");
        ASSERT_NO_FATAL_FAILURE(createReportTemplate());
    }
    {
        SCOPED_TRACE("stock");
        ASSERT_NO_FATAL_FAILURE(addStockItem());
    }
    {
        SCOPED_TRACE("tests");
        ASSERT_NO_FATAL_FAILURE(addTests());
    }
    {
        SCOPED_TRACE("doctor and technician");
        ASSERT_NO_FATAL_FAILURE(addDoctorAndTechnician());
    }
    const QList<NewPatient> patients = {
        {QStringLiteral("Asha Verma"), QStringLiteral("34"), QStringLiteral("Female"), QStringLiteral("+15550100301"),
            {kKidney}, false},
        {QStringLiteral("Ravi Kumar"), QStringLiteral("52"), QStringLiteral("Male"), QStringLiteral("+15550100302"),
            {kKidney, kSugar}, true},
        {QStringLiteral("Meena Joseph"), QStringLiteral("28"), QStringLiteral("Female"), QStringLiteral("+15550100303"),
            {kSugar}, false},
    };
    // Each registration waits for its own audit entry, counting up to i + 1, so the entries keep
    // the order checkAuditLog expects.
    for (int i = 0; i < patients.size(); ++i) {
        SCOPED_TRACE(("register " + patients[i].name).toStdString());
        ASSERT_NO_FATAL_FAILURE(registerPatient(patients[i]));
        ASSERT_TRUE(audited(QStringLiteral("patient.created"), i + 1));
    }
    shot(QStringLiteral("patients"));
    // Only the second patient turned on the payment switch, so one payment exists before any is
    // recorded by hand.
    EXPECT_EQ(scalar("select count(*)::text from public.payments where owner_id = $1::uuid", {owner()}), "1")
        << "\"Payment Received\" pays the bill at registration";
    {
        SCOPED_TRACE("results for one test");
        ASSERT_NO_FATAL_FAILURE(enterResultsForOneTest());
    }
    {
        SCOPED_TRACE("results for all tests");
        ASSERT_NO_FATAL_FAILURE(enterResultsForAllTests());
    }
    {
        SCOPED_TRACE("an unpaid report is held back");
        ASSERT_NO_FATAL_FAILURE(releaseIsHeldBackUntilPaid());
    }
    {
        SCOPED_TRACE("payment");
        ASSERT_NO_FATAL_FAILURE(recordPayment());
    }
    {
        SCOPED_TRACE("release");
        ASSERT_NO_FATAL_FAILURE(releaseReport());
    }
    {
        SCOPED_TRACE("billing");
        ASSERT_NO_FATAL_FAILURE(checkBilling());
    }
    {
        SCOPED_TRACE("financial sheet");
        ASSERT_NO_FATAL_FAILURE(checkFinancialSheet());
    }
    {
        SCOPED_TRACE("reports filters");
        ASSERT_NO_FATAL_FAILURE(checkReportFilters());
    }
    {
        SCOPED_TRACE("audit log");
        ASSERT_NO_FATAL_FAILURE(checkAuditLog());
    }
    {
        SCOPED_TRACE("the home section's counts");
        ASSERT_NO_FATAL_FAILURE(checkHomeCounts());
    }
    {
        SCOPED_TRACE("sign out and back in");
        ASSERT_NO_FATAL_FAILURE(signOutAndBackIn());
    }
}

// Two window cases: a wide window, and the size the program opens with, where the reports list
// shows cards; each runs the whole day on its own.
INSTANTIATE_TEST_SUITE_P(Windows, OnlineLabDayTest,
    ::testing::Values(WindowCase {"wide", QSize(1440, 900)}, WindowCase {"opening_size", QSize(1280, 720)}),
    [](const ::testing::TestParamInfo<WindowCase> &info) { return std::string(info.param.name); });

} // namespace online_lab_day_test
#endif
