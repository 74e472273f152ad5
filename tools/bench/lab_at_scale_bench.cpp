// A lab after five years, offline: builds its database in SQL (100,000 patients, 150,000 reports
// with 600,000 result rows, 100,000 invoices with 150,000 lines and 120,000 payments, 5,000
// expenses, 200,000 audit entries), then opens the program's screens offscreen through the real
// widgets, as a person at the desk would, timing each step from the move to the settled, painted
// window. The same steps run first for a lab of 100 patients. A heartbeat on the UI thread
// measures the longest stretch it spends away from its event loop.
//
// The steps: start to the dashboard's figures, Reports, a name typed into its search (the slowest
// key), Billing, Patients, Add Patient and saving a patient, the payment check of a report's PDF,
// the Financial Sheet (today; its range picker opened, its first day's "OK", then its last day's
// "OK": over five years, the pickers fading as in the program; scrolled to its next page of
// payments), Reports and the dashboard visited again, and the searches of Reports, Billing and
// Patients (a name among the newest, a display id deep in the list, a text that matches nothing),
// each from the text put in to its answer on show.
//
// Prints one line per step and lab (with the longest the UI thread was busy during it), then:
//   scale_worst_step_ms    the slowest step at five years
//   scale_ui_block_max_ms  the longest the UI thread was busy without returning to its event loop
//   scale_growth           the slowest step at five years over the same step at 100 patients
//   scale_rss_mb           resident memory after all steps at five years
//   scale_search_worst_ms  the slowest search at five years
// and online scale_online_worst_step_ms, scale_online_search_worst_ms and
// scale_online_ui_block_max_ms (the longest the UI thread was busy in a step of the large lab, its
// answers read and turned into entities).
// Each lab runs in a child process of its own (a clean process, a fair memory figure).
// Usage: bench_lab_at_scale [patients]   (one lab in this process; without an argument, both)
//        bench_lab_at_scale --online [--patients N]   (the same labs' requests against quorvel-backend,
//            the large lab of N patients, 100,000 unless given; its five-year figures are checked
//            against SQL's own sums of the rows, a mismatch exits 3; the last line is
//            financial_five_years, in seconds)
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/config/app_paths.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/local_database.h"
#include "core/di/app_container.h"
#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/date_picker.h"
#include "core/widgets/navigator.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/search_field.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/billing/presentation/invoice_search.h"
#include "features/billing/presentation/patient_billing_screen.h"
#include "features/billing/presentation/payment_gate.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/expenses/presentation/financial_providers.h"
#include "features/expenses/presentation/financial_sheet_screen.h"
#include "features/patients/presentation/patient_form_dialog.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/patients/presentation/patients_screen.h"
#include "features/reports/presentation/patient_history_screen.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/reports_screen.h"
#ifdef QUORVEL_WITH_BACKEND
#include "backend_fixture.h"
#include "core/backend/backend_client.h"
#include "core/backend/qt_http_transport.h"
#include "features/audit/data/audit_log_remote_data_source.h"
#include "features/audit/data/audit_log_repository_impl.h"
#include "features/billing/data/billing_repository_impl.h"
#include "features/expenses/data/expense_repository_impl.h"
#include "features/patients/data/patient_repository_impl.h"
#include "features/reports/data/report_repository_impl.h"
#include "span_row_sums.h"
#endif
#if __has_include("features/dashboard/presentation/home_figures_notifier.h")
#include "features/dashboard/presentation/home_figures_notifier.h"
#define QUORVEL_HOME_FIGURES 1
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

using namespace quorvel;

namespace {

const QString kOwner = QStringLiteral("00000000-0000-4000-8000-00000000a001");
constexpr qint64 kStepLimitMs = 120000; // a frozen screen of the old builds still ends the run

// ---- the lab, in SQL ---------------------------------------------------------------------------

// `patients` patients registered over five years up to now, with everything a busy lab adds in
// that time in the same proportions: 1.5 reports, 6 result rows, one invoice with 1.5 lines and
// 1.2 payments per patient; 5,000 expenses and 2 audit entries per patient.
void buildLab(SqlExecutor &db, int patients)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 span = 5LL * 365 * 86400;
    const qint64 step = std::max<qint64>(1, span / patients);
    // A uuid-shaped id from a kind letter and a number.
    const auto id = [](const char *kind, const QString &number) {
        return QStringLiteral("printf('%1%07d-0000-4000-8000-000000000000', %2)").arg(QLatin1String(kind), number);
    };
    // The patient (or invoice) a row of a bigger table belongs to: each in turn.
    const QString cycling = QStringLiteral("1 + (n - 1) % %1").arg(patients);
    const auto time = [](const QString &seconds) {
        return QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', %1, 'unixepoch')").arg(seconds);
    };
    const QString seq
        = QStringLiteral("with recursive seq(n) as (select 1 union all select n + 1 from seq where n < %1) ");
    const QString created = QStringLiteral("(%1 - (%2 - n) * %3)").arg(now).arg(patients).arg(step);
    db.transaction([&](SqlTransaction &txn) {
        txn.execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, created_at) "
                                   "values (?, 'Sunrise Diagnostics', 'Asha Verma', 'lab@example.com', ?)"),
            {kOwner, QStringLiteral("2021-01-01T00:00:00.000Z")});
        txn.execute(seq.arg(50) + QStringLiteral("insert into local_doctors (id, owner_id, name, created_at) select ")
                + id("d", QStringLiteral("n"))
                + QStringLiteral(", ?, 'Dr. ' || n, '2021-01-01T00:00:00.000Z' from seq"),
            {kOwner});
        txn.execute(seq.arg(10)
                + QStringLiteral("insert into local_technicians (id, owner_id, name, created_at) select ")
                + id("t", QStringLiteral("n"))
                + QStringLiteral(", ?, 'Tech ' || n, '2021-01-01T00:00:00.000Z' from seq"),
            {kOwner});
        txn.execute(seq.arg(100)
                + QStringLiteral("insert into local_tests (id, owner_id, name, price, created_at, updated_at) select ")
                + id("x", QStringLiteral("n"))
                + QStringLiteral(", ?, 'Test ' || n, 100 + n * 10, '2021-01-01T00:00:00.000Z', "
                                 "'2021-01-01T00:00:00.000Z' from seq"),
            {kOwner});
        static const char *const kNames
            = "(json_array('Asha', 'Ravi', 'Meena', 'Joseph', 'Fatima', 'Arjun', 'Kavita', 'Suresh', 'Priya', "
              "'Imran', 'Lakshmi', 'Vikram', 'Neha', 'Rahul', 'Sunita', 'Anil') ->> (n % 16)) || ' ' || "
              "(json_array('Verma', 'Kumar', 'Iyer', 'Pillai', 'Sen', 'Nair', 'Reddy', 'Khan', 'Menon', 'Singh', "
              "'Gupta', 'Das', 'Rao') ->> ((n / 16) % 13))";
        txn.execute(seq.arg(patients)
                + QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                                 "mobile_number, doctor_id, selected_tests, created_at) select ")
                + id("p", QStringLiteral("n")) + QStringLiteral(", ?, n, ") + QLatin1String(kNames)
                + QStringLiteral(", 1 + n % 90, case n % 2 when 0 then 'Female' else 'Male' end, "
                                 "'98' || printf('%08d', n), case when n % 3 = 0 then null else ")
                + id("d", QStringLiteral("1 + n % 50"))
                + QStringLiteral(" end, case when n % 2 = 0 then json_array('Test 1', "
                                 "'Test 2') else json_array('Test 3') end, ")
                + time(created) + QStringLiteral(" from seq"),
            {kOwner});
        // 1.5 reports per patient: one for every patient, a second for every other one.
        txn.execute(seq.arg(patients * 3 / 2)
                + QStringLiteral("insert into local_reports (id, owner_id, patient_id, test_name, status, "
                                 "technician_id, result_entered_at, created_at, updated_at) select ")
                + id("r", QStringLiteral("n")) + QStringLiteral(", ?, ") + id("p", cycling)
                + QStringLiteral(", 'Test ' || (1 + n % 3), case when n % 10 = 0 then 'Pending' else 'Completed' "
                                 "end, ")
                + id("t", QStringLiteral("1 + n % 10")) + QStringLiteral(", case when n % 10 = 0 then null else ")
                + time(QStringLiteral("(%1 - (%2 - (1 + (n - 1) % %2)) * %3 + 3600)").arg(now).arg(patients).arg(step))
                + QStringLiteral(" end, ")
                + time(QStringLiteral("(%1 - (%2 - (1 + (n - 1) % %2)) * %3 + 60)").arg(now).arg(patients).arg(step))
                + QStringLiteral(", ")
                + time(QStringLiteral("(%1 - (%2 - (1 + (n - 1) % %2)) * %3 + 3600)").arg(now).arg(patients).arg(step))
                + QStringLiteral(" from seq"),
            {kOwner});
        txn.execute(seq.arg(patients * 6)
                + QStringLiteral("insert into local_report_results (id, report_id, owner_id, parameter_name, unit, "
                                 "reference_range, result_value, result_flag, created_at) select ")
                + id("s", QStringLiteral("n")) + QStringLiteral(", ") + id("r", QStringLiteral("1 + (n - 1) / 4"))
                + QStringLiteral(", ?, 'Parameter ' || (n % 4), 'g/dL', '12 - 16', '' || (10 + n % 8), 'Normal', "
                                 "'2021-01-01T00:00:00.000Z' from seq"),
            {kOwner});
        txn.execute(seq.arg(patients)
                + QStringLiteral("insert into local_invoices (id, owner_id, invoice_number, patient_id, "
                                 "discount_amount, created_at, updated_at) select ")
                + id("i", QStringLiteral("n")) + QStringLiteral(", ?, n, ") + id("p", QStringLiteral("n"))
                + QStringLiteral(", 0, ") + time(created + QStringLiteral(" + 120")) + QStringLiteral(", ")
                + time(created + QStringLiteral(" + 120")) + QStringLiteral(" from seq"),
            {kOwner});
        txn.execute(seq.arg(patients * 3 / 2)
                + QStringLiteral(
                    "insert into local_invoice_items (id, invoice_id, owner_id, test_name, amount) select ")
                + id("l", QStringLiteral("n")) + QStringLiteral(", ") + id("i", cycling)
                + QStringLiteral(", ?, 'Test ' || (1 + n % 3), 200 + (n % 5) * 50 from seq"),
            {kOwner});
        txn.execute(seq.arg(patients * 6 / 5)
                + QStringLiteral(
                    "insert into local_payments (id, invoice_id, owner_id, amount, payment_method, paid_at) "
                    "select ")
                + id("y", QStringLiteral("n")) + QStringLiteral(", ") + id("i", cycling)
                + QStringLiteral(", ?, 150, case n % 3 when 0 then 'Cash' when 1 then 'UPI' else 'Card' end, ")
                + time(QStringLiteral("(%1 - (%2 - (1 + (n - 1) % %2)) * %3 + 600)").arg(now).arg(patients).arg(step))
                + QStringLiteral(" from seq"),
            {kOwner});
        const int expenses = std::max(5, patients / 20);
        txn.execute(seq.arg(expenses)
                + QStringLiteral("insert into local_expenses (id, owner_id, amount, category, note, spent_at, "
                                 "created_at, updated_at) select ")
                + id("e", QStringLiteral("n")) + QStringLiteral(", ?, 500 + n % 700, 'Supplies', null, ")
                + time(QStringLiteral("(%1 - (%2 - n) * %3)").arg(now).arg(expenses).arg(span / expenses))
                + QStringLiteral(", '2021-01-01T00:00:00.000Z', '2021-01-01T00:00:00.000Z' from seq"),
            {kOwner});
        txn.execute(seq.arg(patients * 2)
                + QStringLiteral("insert into local_audit_logs (id, owner_id, action, entity_type, entity_id, "
                                 "description, performed_by_email, created_at) select ")
                + id("a", QStringLiteral("n"))
                + QStringLiteral(", ?, 'CREATE', 'patient', null, 'Registered a patient', "
                                 "'lab@example.com', ")
                + time(QStringLiteral("(%1 - (%2 - n) * %3)")
                           .arg(now)
                           .arg(patients * 2)
                           .arg(std::max<qint64>(1, step / 2)))
                + QStringLiteral(" from seq"),
            {kOwner});
        txn.execute(QStringLiteral("insert or replace into local_counters (name, next_value) values ('patient_number', "
                                   "?), ('invoice_number', ?)"),
            {qint64(patients + 1), qint64(patients + 1)});
    });
    db.execute(QStringLiteral("analyze"));
}

// ---- waiting and timing ------------------------------------------------------------------------

// The longest gap between two beats of a 2 ms timer on the UI thread: how long the thread stayed
// away from its event loop.
class Heartbeat : public QObject
{
public:
    Heartbeat()
    {
        m_timer.setInterval(2);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last > 0) {
                m_worst = std::max(m_worst, now - m_last);
                m_worstSince = std::max(m_worstSince, now - m_last);
            }
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    void reset() { m_last = 0; }
    double worstMs() const { return m_worst / 1e6; }
    // The worst gap since the last call to it.
    double worstSinceMs()
    {
        const double worst = m_worstSince / 1e6;
        m_worstSince = 0;
        return worst;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_worstSince = 0;
};

// Turns of the event loop, 2 ms each, until `done` holds or the step's time is up.
bool waitFor(const std::function<bool()> &done, const QElapsedTimer &since)
{
    while (!done()) {
        if (since.elapsed() > kStepLimitMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

template<typename T>
bool settledIfBuilt(AppContainer &container, const Provider<T> &provider)
{
    return !container.isBuilt(provider) || !container.read(provider)->state().isLoading();
}

// Nothing on show is loading: no spinner in the window, no list it reads still on its way.
bool screenSettled(AppContainer &container, QWidget *window)
{
    for (QWidget *spinner : window->findChildren<ProgressSpinner *>()) {
        if (spinner->isVisible())
            return false;
    }
    for (QWidget *spinner : window->findChildren<CenteredProgress *>()) {
        if (spinner->isVisible())
            return false;
    }
#ifdef QUORVEL_HOME_FIGURES
    if (!settledIfBuilt(container, homeFiguresProvider))
        return false;
#endif
    return settledIfBuilt(container, patientsControllerProvider) && settledIfBuilt(container, reportsProvider)
        && settledIfBuilt(container, reportGroupsProvider) && settledIfBuilt(container, billingControllerProvider)
        && settledIfBuilt(container, financialSummaryProvider);
}

template<typename W>
W *firstVisible(QWidget *root, const std::function<bool(W *)> &fits = {})
{
    for (W *widget : root->findChildren<W *>()) {
        if (widget->isVisible() && (!fits || fits(widget)))
            return widget;
    }
    return nullptr;
}

// The Add Patient form on show (it is named by its title).
PatientFormDialog *addPatientForm(QWidget *window)
{
    QWidget *form
        = firstVisible<QWidget>(window, [](QWidget *w) { return w->objectName() == QLatin1String("Add Patient"); });
    return dynamic_cast<PatientFormDialog *>(form);
}

struct Run
{
    AppContainer &container;
    QWidget &window;
    Heartbeat &heartbeat;
    std::map<QString, double> steps;
    bool failed = false;

    // Times `move` and the wait for the window to settle after it, up to a painted frame.
    void step(const QString &name, const std::function<void()> &move, const std::function<bool()> &done = {})
    {
        QElapsedTimer timer;
        timer.start();
        heartbeat.worstSinceMs();
        move();
        // The event loop turns at least once after each move, as it does between two clicks of a
        // user: the time the move held the UI thread counts for this step, not for one that
        // follows without a turn between them.
        bool turned = false;
        const bool settled = waitFor(
            [&] { return std::exchange(turned, true) && screenSettled(container, &window) && (!done || done()); },
            timer);
        window.repaint();
        const double ms = timer.nsecsElapsed() / 1e6;
        // A step not seen to settle has no time to report: the run fails instead.
        if (settled) {
            steps[name] = ms;
            std::printf("step %-28s %10.1f ms  (UI thread busy at most %.1f ms)\n", qPrintable(name), ms,
                heartbeat.worstSinceMs());
        } else {
            std::printf("did not settle: %s after %.0f ms (UI thread busy at most %.1f ms)\n", qPrintable(name), ms,
                heartbeat.worstSinceMs());
        }
        std::fflush(stdout);
        failed = failed || !settled;
    }
};

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// ---- the searches --------------------------------------------------------------------------------

// What the searches look for: a name among the newest patients, the display ids that stand last
// in the lists (the first patient's and invoice's), and a text that matches nothing.
struct SearchTexts
{
    QString newestName;
    QString deepPatient = QStringLiteral("PT-00001");
    QString deepInvoice = QStringLiteral("INV-00001");
    QString nothing = QStringLiteral("no such patient zq");
};

// The search of the list on show has answered the text put in (its matches or "no matches").
template<typename T>
bool searchAnswered(PagedSearch<T> *search)
{
    return search && search->isActive() && !search->state().isLoading();
}

// Each list's search: the text put into its field at once, timed to the answer on show (the pause
// after the last change included). Steps "search_<list>_<what>"; the slowest, in ms.
double runSearchSteps(Run &run, const std::function<void(DashboardSection)> &open, const SearchTexts &texts)
{
    double worst = 0;
    const auto timed = [&](const QString &name, const std::function<void()> &put, const std::function<bool()> &answered,
                           const std::function<void()> &clear) {
        clear();
        QElapsedTimer calm;
        calm.start();
        waitFor([&] { return screenSettled(run.container, &run.window); }, calm);
        run.step(name, put, answered);
        worst = std::max(worst, run.steps[name]);
        clear();
    };
    const QList<std::pair<const char *, QString>> patientTexts
        = {{"newest_name", texts.newestName}, {"deep_id", texts.deepPatient}, {"nothing", texts.nothing}};

    open(DashboardSection::reports);
    if (ReportsScreen *reports = run.window.findChild<ReportsScreen *>()) {
        for (const auto &[what, text] : patientTexts) {
            // A display id goes into the "Patient ID" field, a name into "Search patient".
            FilterTextField *field
                = text == texts.deepPatient ? reports->filterBar()->idField() : reports->filterBar()->nameField();
            timed(
                QStringLiteral("search_reports_%1").arg(QLatin1String(what)), [&] { field->setText(text); },
                [&] { return searchAnswered(reports->search()); }, [&] { field->setText(QString()); });
        }
        // A status alone: the pending groups (a tenth of the reports) stand apart in the list.
        StatusFilterDropdown *status = reports->filterBar()->statusDropdown();
        timed(
            QStringLiteral("search_reports_status_pending"), [&] { status->setStatus(ReportStatus::pending); },
            [&] { return searchAnswered(reports->search()); }, [&] { status->setStatus(std::nullopt); });
    }
    open(DashboardSection::billing);
    if (BillingScreen *billing = run.window.findChild<BillingScreen *>()) {
        SearchField *field = billing->filterBar()->searchField();
        for (const auto &[what, text] : patientTexts) {
            const QString asked = text == texts.deepPatient ? texts.deepInvoice : text;
            timed(
                QStringLiteral("search_billing_%1").arg(QLatin1String(what)), [&] { field->setQuery(asked); },
                [&] { return searchAnswered<Invoice>(billing->search()); }, [&] { field->setQuery(QString()); });
        }
        // A status alone, reckoned from every invoice's lines and payments.
        timed(
            QStringLiteral("search_billing_status_paid"), [&] { billing->filterBar()->setStatus(InvoiceStatus::paid); },
            [&] { return searchAnswered<Invoice>(billing->search()); },
            [&] { billing->filterBar()->setStatus(std::nullopt); });
    }
    open(DashboardSection::patients);
    if (PatientsScreen *patients = run.window.findChild<PatientsScreen *>()) {
        SearchField *field = patients->searchField();
        for (const auto &[what, text] : patientTexts) {
            timed(
                QStringLiteral("search_patients_%1").arg(QLatin1String(what)), [&] { field->setQuery(text); },
                [&] { return searchAnswered(patients->search()); }, [&] { field->setQuery(QString()); });
        }
    }
    return worst;
}

#ifdef QUORVEL_WITH_BACKEND
// ---- online: the same lab in quorvel-backend's PostgreSQL ----------------------------------------

// Runs `task` to its end, turning the event loop meanwhile.
template<typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    auto run = [](QCoro::Task<T> t, std::optional<T> &out, std::exception_ptr &failure) -> QCoro::Task<> {
        try {
            out.emplace(co_await std::move(t));
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QCoro::Task<> running = run(std::move(task), value, error);
    QElapsedTimer since;
    since.start();
    waitFor([&] { return value.has_value() || error; }, since);
    if (error)
        std::rethrow_exception(error);
    if (!value)
        throw std::runtime_error("no answer in time");
    return std::move(*value);
}

// A PC signed in to `user`'s lab, with a connection pool of its own.
std::shared_ptr<BackendClient> signedInClient(
    backend::testing::BackendFixture &fx, const backend::testing::TestUser &user)
{
    BackendClientOptions options;
    options.url = QString::fromStdString(fx.baseUrl());
    options.key = QString::fromStdString(fx.publishableKey());
    auto client = BackendClient::create(options, std::make_shared<QtHttpTransport>(), nullptr, Clock::system());
    await(client->auth().signInWithPassword(QString::fromStdString(user.email), QString::fromStdString(user.password)));
    return client;
}

void buildOnlineLab(backend::testing::BackendFixture &fx, const std::string &owner, int patients)
{
    // The ids of each lab built in this run stand apart (the labs share the service's tables):
    // a uuid from a kind's first digit, the lab and a number.
    static int labs = 0;
    const std::string lab = QStringLiteral("%1").arg(++labs, 4, 10, QLatin1Char('0')).toStdString();
    const auto id = [&lab](const char *kind, const std::string &number) {
        return "('" + std::string(kind) + "0000000-" + lab + "-4000-8000-' || lpad((" + number
            + ")::text, 12, '0'))::uuid";
    };
    const std::string n = std::to_string(patients);
    const std::string step = std::to_string(std::max<qint64>(1, 5LL * 365 * 86400 / patients));
    const auto sql = [&](const std::string &statement) { fx.adminQuery(statement, {owner}); };
    const std::string created = "now() - ((" + n + " - g) * " + step + ") * interval '1 second'";
    const std::string ofPatient = "1 + (g - 1) % " + n;
    const std::string patientTime = "now() - ((" + n + " - (" + ofPatient + ")) * " + step + ") * interval '1 second'";
    sql("insert into public.doctors (id, owner_id, name) select " + id("d", "g")
        + ", $1::uuid, 'Dr. ' || g from generate_series(1, 50) g");
    sql("insert into public.technicians (id, owner_id, name) select " + id("7", "g")
        + ", $1::uuid, 'Tech ' || g from generate_series(1, 10) g");
    sql("insert into public.patients (id, owner_id, patient_number, full_name, age, gender, mobile_number, doctor_id, "
        "selected_tests, created_at) select "
        + id("a", "g")
        + ", $1::uuid, g, 'Patient ' || g, 1 + g % 90, 'Female', '98' || lpad(g::text, 8, '0'), case when g % 3 = 0 "
          "then null else "
        + id("d", "1 + g % 50") + " end, array['Test 1', 'Test 2'], " + created + " from generate_series(1, " + n
        + ") g");
    sql("insert into public.reports (id, owner_id, patient_id, test_name, status, technician_id, result_entered_at, "
        "created_at, updated_at) select "
        + id("b", "g") + ", $1::uuid, " + id("a", ofPatient) + ", 'Test ' || (1 + (g - 1) / " + n
        + "), case when g % 10 = 0 then 'Pending' else 'Completed' end, " + id("7", "1 + g % 10") + ", " + patientTime
        + ", " + patientTime + ", now() from generate_series(1, " + std::to_string(patients * 3 / 2) + ") g");
    sql("insert into public.report_results (owner_id, report_id, parameter_name, unit, reference_range, result_value, "
        "result_flag) select $1::uuid, "
        + id("b", "1 + (g - 1) / 4")
        + ", 'Parameter ' || g % 4, 'g/dL', '12 - 16', (10 + g % 8)::text, 'Normal' from generate_series(1, "
        + std::to_string(patients * 6) + ") g");
    sql("insert into public.invoices (id, owner_id, patient_id, invoice_number, created_at) select " + id("c", "g")
        + ", $1::uuid, " + id("a", "g") + ", g, " + created + " from generate_series(1, " + n + ") g");
    sql("insert into public.invoice_items (owner_id, invoice_id, test_name, amount) select $1::uuid, "
        + id("c", ofPatient) + ", 'Test ' || g % 3, 250 from generate_series(1, " + std::to_string(patients * 3 / 2)
        + ") g");
    sql("insert into public.payments (owner_id, invoice_id, amount, payment_method, paid_at) select $1::uuid, "
        + id("c", ofPatient) + ", 150, 'Cash', " + patientTime + " from generate_series(1, "
        + std::to_string(patients * 6 / 5) + ") g");
    sql("insert into public.expenses (owner_id, amount, category, spent_at) select $1::uuid, 500, 'Supplies', now() "
        "- g * interval '8 hours' from generate_series(1, "
        + std::to_string(std::max(5, patients / 20)) + ") g");
    sql("insert into public.audit_logs (owner_id, action, entity_type, description) select $1::uuid, 'CREATE', "
        "'patient', 'Registered a patient' from generate_series(1, "
        + std::to_string(patients * 2) + ") g");
    fx.adminQuery("analyze", {});
    // Statements this large leave the lab's span figures to the service's rebuild: the sheet is
    // timed on the kept figures, once they are rebuilt.
    while (
        !fx.adminQuery("select 1 from private.span_figures_stale where owner_id = $1::uuid limit 1", {owner}).empty())
        QThread::msleep(50);
}

// The searches of Reports, Billing and Patients as their screens ask them (a first page of
// matches): a name among the newest patients, the display ids that stand last in the lists and a
// text that matches nothing. Steps "search_<list>_<what>".
void onlineSearchSteps(const std::function<void(const char *, const std::function<void()> &)> &step,
    PatientRepository &patientsRepo, ReportRepository &reportsRepo, BillingRepository &billingRepo, int patients)
{
    const int page = PagedSearch<Patient>::kPageSize;
    const struct
    {
        const char *what;
        QString patientText;
        QString invoiceText;
    } texts[]
        = {{"newest_name", QStringLiteral("patient %1").arg(patients), QStringLiteral("patient %1").arg(patients)},
            {"deep_id", QStringLiteral("pt-00001"), QStringLiteral("inv-00001")},
            {"nothing", QStringLiteral("no such patient zq"), QStringLiteral("no such patient zq")}};
    for (const auto &text : texts) {
        ReportGroupSearch search;
        (text.patientText.startsWith(QLatin1String("pt-")) ? search.displayId : search.name) = text.patientText;
        step(qPrintable(QStringLiteral("search_reports_%1").arg(QLatin1String(text.what))),
            [&] { await(reportsRepo.searchReportGroupPage(search, std::nullopt, page)); });
        step(qPrintable(QStringLiteral("search_billing_%1").arg(QLatin1String(text.what))),
            [&] { await(billingRepo.searchInvoicePage(InvoiceQuery(text.invoiceText), std::nullopt, page)); });
        step(qPrintable(QStringLiteral("search_patients_%1").arg(QLatin1String(text.what))),
            [&] { await(patientsRepo.searchPatientPage(text.patientText, std::nullopt, page)); });
    }
    ReportGroupSearch pending;
    pending.status = ReportStatus::pending;
    step("search_reports_status_pending",
        [&] { await(reportsRepo.searchReportGroupPage(pending, std::nullopt, page)); });
    step("search_billing_status_paid",
        [&] { await(billingRepo.searchInvoicePage(InvoiceQuery({}, InvoiceStatus::paid), std::nullopt, page)); });
}

// The reads that once grew with the lab, online: one patient's invoices (the payment check and
// the patient's billing screen read the same), one patient's reports (the history), the figures of
// five years for the financial sheet (summed by the backend) with their expenses, and the audit
// entries.
void onlineReadsAndSums(const std::function<void(const char *, const std::function<void()> &)> &step,
    const std::shared_ptr<BackendClient> &client, int patients, backend::testing::BackendFixture &fx,
    const backend::testing::TestUser &user, bool &figuresMatch)
{
    ReportRepositoryImpl reportsRepo(std::make_shared<ReportRemoteDataSource>(client));
    BillingRepositoryImpl billingRepo(std::make_shared<BillingRemoteDataSource>(client));
    ExpenseRepositoryImpl expensesRepo(std::make_shared<ExpenseRemoteDataSource>(client));
    AuditLogRepositoryImpl auditRepo(std::make_shared<AuditLogRemoteDataSource>(client));
    const qint64 number = std::max(1, patients / 2);
    const QString patientId = await(client->from(QStringLiteral("patients"))
                                        .select(QStringLiteral("id"))
                                        .eq(QStringLiteral("patient_number"), number)
                                        .single())
                                  .at("id")
                                  .get<QString>();
    step("patient_billing",
        [&] { await(billingRepo.getInvoicesOfPatient(QStringLiteral("PT-%1").arg(number, 5, 10, QLatin1Char('0')))); });
    step("patient_history", [&] { await(reportsRepo.getReportsOfPatient(patientId)); });
    // Custom, 1 January 2021 to today.
    const QDateTime from = QDate(2021, 1, 1).startOfDay();
    const QDateTime to = QDate::currentDate().addDays(1).startOfDay();
    InvoiceSpanFigures figures;
    step("financial_five_years", [&] {
        // The sums with the first page of payments and the expenses, asked at once as the sheet
        // asks them.
        QCoro::Task<InvoiceSpanFigures> summing
            = billingRepo.getSpanFigures(from, to, FinancialSummaryNotifier::kTransactionPage);
        QCoro::Task<QList<Expense>> spending = expensesRepo.getExpensesSpent(from, to);
        figures = await(std::move(summing));
        const QList<Expense> expenses = await(std::move(spending));
        std::printf("online %-6d financial_five_years: %.0f received, %lld payments shown, %lld expenses\n", patients,
            figures.totalReceived, qint64(figures.payments.size()), qint64(expenses.size()));
    });
    // Fast is worth nothing unless every digit is the one the rows give.
    const nlohmann::json rows = backend::testing::spanRowSums(fx, user.id,
        from.toUTC().toString(Qt::ISODateWithMs).toStdString(), to.toUTC().toString(Qt::ISODateWithMs).toStdString());
    const std::pair<const char *, double> answered[]
        = {{"total_sales", figures.totalSales}, {"tests_count", double(figures.testsCount)},
            {"total_pending", figures.totalPending}, {"total_received", figures.totalReceived}};
    for (const auto &[name, value] : answered) {
        const double summed = rows.at(name).get<double>();
        if (value != summed) {
            figuresMatch = false;
            std::printf("online %-6d financial_five_years MISMATCH %s: answered %.17g, the rows sum to %.17g\n",
                patients, name, value, summed);
        }
    }
    // Three PCs of the lab open the sheet over five years at the same moment.
    step("financial_five_years_three_pcs", [&] {
        std::vector<std::shared_ptr<BackendClient>> pcs;
        for (int i = 0; i < 3; ++i)
            pcs.push_back(signedInClient(fx, user));
        std::vector<QCoro::Task<InvoiceSpanFigures>> asked;
        std::vector<BillingRepositoryImpl> repos;
        repos.reserve(pcs.size());
        for (const auto &pc : pcs) {
            repos.emplace_back(std::make_shared<BillingRemoteDataSource>(pc));
            asked.push_back(repos.back().getSpanFigures(from, to, FinancialSummaryNotifier::kTransactionPage));
        }
        int failed = 0;
        for (QCoro::Task<InvoiceSpanFigures> &task : asked) {
            try {
                await(std::move(task));
            } catch (const std::exception &error) {
                ++failed;
                std::printf("online %-6d financial_five_years_three_pcs failed: %s\n", patients, error.what());
            }
        }
        if (failed > 0)
            figuresMatch = false;
        std::printf("online %-6d financial_five_years_three_pcs: %d of 3 failed\n", patients, failed);
    });
    step("audit_logs", [&] { await(auditRepo.getLogs()); });
}

// Each online step's time, and the longest the UI thread was busy in any of them.
struct OnlineSteps
{
    std::map<QString, double> ms;
    double uiBusyMs = 0;
};

// The online steps of a lab of `patients`, each the requests a screen makes for its data
// (through the repositories the screens use), timed from the call to the converted answer.
OnlineSteps runOnline(backend::testing::BackendFixture &fx, int patients, bool &figuresMatch)
{
    const auto user = fx.createUser("Five Years Lab");
    QElapsedTimer building;
    building.start();
    buildOnlineLab(fx, user.id, patients);
    std::printf("online lab %d patients built in SQL in %.1f s\n", patients, building.elapsed() / 1000.0);
    const std::shared_ptr<BackendClient> client = signedInClient(fx, user);
    PatientRepositoryImpl patientsRepo(std::make_shared<PatientRemoteDataSource>(client));
    ReportRepositoryImpl reportsRepo(std::make_shared<ReportRemoteDataSource>(client));
    BillingRepositoryImpl billingRepo(std::make_shared<BillingRemoteDataSource>(client));
    const QDate today = QDate::currentDate();
    const QDateTime from = today.startOfDay();
    const QDateTime to = today.addDays(1).startOfDay();
    OnlineSteps steps;
    // The heartbeat counts only while a step's requests are on their way and their answers are
    // read: the lab's building and the checks against SQL between steps are no part of the program.
    Heartbeat heartbeat;
    const auto step = [&](const char *name, const std::function<void()> &work) {
        QElapsedTimer timer;
        timer.start();
        heartbeat.reset();
        heartbeat.worstSinceMs();
        work();
        const double ms = timer.nsecsElapsed() / 1e6;
        const double busy = heartbeat.worstSinceMs();
        steps.ms[QString::fromLatin1(name)] = ms;
        steps.uiBusyMs = std::max(steps.uiBusyMs, busy);
        std::printf("online %-6d %-30s %10.1f ms  (UI thread busy at most %.1f ms)\n", patients, name, ms, busy);
        std::fflush(stdout);
    };
    step("dashboard_figures", [&] {
        await(patientsRepo.countPatients(from, to));
        await(reportsRepo.countCompletedReports(from, to));
    });
    // The lists as their screens read them: a first page, then the next as it is scrolled.
    const auto twoPages = [](auto read) {
        const auto first = await(read(std::nullopt));
        if (first.next)
            await(read(first.next));
    };
    step("reports_list",
        [&] { twoPages([&](std::optional<KeyCursor> after) { return reportsRepo.getReportGroupPage(after, 100); }); });
    step("billing_list",
        [&] { twoPages([&](std::optional<KeyCursor> after) { return billingRepo.getInvoicePage(after, 100); }); });
    step("patients_list",
        [&] { twoPages([&](std::optional<KeyCursor> after) { return patientsRepo.getPatientPage(after, 100); }); });
    step("pdf_payment_check", [&] {
        await(billingRepo.getInvoicesOfPatient(QStringLiteral("PT-%1").arg(patients / 2, 5, 10, QLatin1Char('0'))));
    });
    step("financial_today",
        [&] { await(billingRepo.getSpanFigures(from, to, FinancialSummaryNotifier::kTransactionPage)); });
    onlineSearchSteps(step, patientsRepo, reportsRepo, billingRepo, patients);
    onlineReadsAndSums(step, client, patients, fx, user, figuresMatch);
    return steps;
}
#endif

// The screens whose reads once grew with the lab, offline: the patient's billing screen and
// history (one patient's invoices and reports), the financial sheet over five years (Custom,
// 1 January 2021 to today: the database sums) and Audit Logs (its rows laid out as they show).
void readsAndSumsSteps(Run &run, Navigator *navigator, DashboardScreen *dashboard, int patients)
{
    AppContainer &container = run.container;
    const qint64 number = std::max(1, patients / 2);
    Patient patient;
    patient.id = QStringLiteral("p%1-0000-4000-8000-000000000000").arg(number, 7, 10, QLatin1Char('0'));
    patient.patientNumber = number;
    patient.fullName = QStringLiteral("Meena Iyer");
    patient.selectedTests = {QStringLiteral("Test 1"), QStringLiteral("Test 2")};
    const auto pushed = [&](const QString &name, const std::function<QWidget *()> &make) {
        QPointer<QWidget> screen;
        run.step(name, [&] {
            screen = make();
            navigator->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        });
        if (screen)
            navigator->pop();
    };
    pushed(QStringLiteral("patient_billing_screen"), [&] { return new PatientBillingScreen(container, patient); });
    pushed(QStringLiteral("patient_history"), [&] { return new PatientHistoryScreen(container, patient); });
    dashboard->selectSection(DashboardSection::financialSheet);
    QElapsedTimer calm;
    calm.start();
    waitFor([&] { return screenSettled(container, &run.window); }, calm);
    QPointer<FinancialSheetScreen> sheet = firstVisible<FinancialSheetScreen>(&run.window);
    const auto shownPayments = [&] { return sheet ? sheet->transactionPanel()->view()->rowsModel()->rowCount() : 0; };
    const QDate kFirstDay(2021, 1, 1);
    // The five years' own figures on show, their payments laid out: not the day's that stood
    // before them, nor a state the change has not reached yet.
    const auto fiveYearsShown = [&] {
        if (!sheet || !container.isBuilt(financialSummaryProvider))
            return false;
        const std::optional<FinancialCustomRange> range = container.read(financialCustomRangeProvider)->value();
        if (!range || range->first.toLocalTime().date() != kFirstDay
            || container.read(financialFilterPeriodProvider)->value() != FinancialFilterPeriod::custom)
            return false;
        const std::shared_ptr<FinancialSummaryNotifier> summary = container.read(financialSummaryProvider);
        return summary->state().hasValue() && !summary->state().isLoading()
            && sheet->content() == FinancialSheetScreen::Content::summary
            && sheet->transactionPanel()->view()->height() >= shownPayments() * HistoryRowsView::kRowHeight;
    };
    // Custom, 1 January 2021 to today, as a person picks it: the custom pill, the first day's
    // picker answered "OK", then the last day's. The last "OK" is the five years' step. The
    // pickers fade in and out as in the program (the other steps' transitions are instant), and
    // each step lasts until its fades have ended: what a fade holds the UI thread counts.
    // (The card declares no meta-object of its own: it is told apart by its type, not by Qt's cast.)
    const auto picker = [&]() -> DatePickerCard * {
        return dynamic_cast<DatePickerCard *>(firstVisible<QWidget>(
            &run.window, [](QWidget *w) { return dynamic_cast<DatePickerCard *>(w) != nullptr; }));
    };
    const auto answerPicker = [&](QDate day) {
        if (DatePickerCard *card = picker()) {
            card->calendar()->setSelectedDate(day);
            if (auto *ok = card->findChild<QAbstractButton *>(QStringLiteral("ok")))
                ok->click();
        }
    };
    const auto faded = [&] { return !navigator->isTransitioning(); };
    QPointer<DatePickerCard> firstPicker;
    Animations::setInstant(false);
    run.step(
        QStringLiteral("financial_range_picker"),
        [&] {
            if (sheet)
                sheet->filterBar()->pill(FinancialFilterPeriod::custom)->click();
        },
        [&] { return (firstPicker = picker()) != nullptr && faded(); });
    run.step(
        QStringLiteral("financial_range_first_day_ok"), [&] { answerPicker(kFirstDay); },
        [&] { return picker() != nullptr && picker() != firstPicker && faded(); });
    run.step(
        QStringLiteral("financial_five_years"), [&] { answerPicker(QDate::currentDate()); },
        [&] { return fiveYearsShown() && faded(); });
    Animations::setInstant(true);
    // The sheet scrolled to the end of its first page of payments: the next page comes. Scrolled
    // again while it has not come, as a person would, should the page's end have moved meanwhile.
    const int firstPage = shownPayments();
    const auto toTheEnd = [&] {
        if (sheet)
            sheet->scrollArea()->verticalScrollBar()->setValue(sheet->scrollArea()->verticalScrollBar()->maximum());
    };
    run.step(QStringLiteral("financial_more_payments"), toTheEnd, [&] {
        if (shownPayments() > firstPage)
            return true;
        toTheEnd();
        return false;
    });
    run.step(QStringLiteral("open_audit_logs"), [&] { dashboard->selectSection(DashboardSection::auditLogs); });
}

// One lab of `patients`, in this process: prints "step ..." lines, then the heartbeat's worst
// and the resident memory.
int runLab(int patients)
{
    QTemporaryDir userFolders;
    if (!userFolders.isValid())
        return 1;
    AppPaths::sandboxUserFolders(userFolders.path());
    Animations::setInstant(true);
    AppTheme::light().apply();

    QElapsedTimer building;
    building.start();
    SearchTexts searchTexts;
    {
        QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = LocalDatabase::open();
        std::shared_ptr<SqliteDatabase> db;
        bool opened = false;
        auto open = [](QCoro::Task<std::shared_ptr<SqliteDatabase>> task, std::shared_ptr<SqliteDatabase> &out,
                        bool &flag) -> QCoro::Task<> {
            out = co_await std::move(task);
            flag = true;
        };
        QCoro::Task<> openingDone = open(std::move(opening), db, opened);
        QElapsedTimer since;
        since.start();
        if (!waitFor([&] { return opened; }, since))
            return 1;
        try {
            buildLab(*db, patients);
            searchTexts.newestName
                = db->queryValue(
                        QStringLiteral("select full_name from local_patients order by patient_number desc limit 1"))
                      .text()
                      .value_or(QString());
        } catch (const SqlError &e) {
            std::fprintf(stderr, "building the lab failed: %s\n%s\n", e.what(), qPrintable(e.sql()));
            return 1;
        }
    }
    std::printf("lab %d patients built in SQL in %.1f s\n", patients, building.elapsed() / 1000.0);

    AppContainer container;
    container.overrideWith(supabaseBootstrapProvider, [](AppContainer &) -> std::shared_ptr<SupabaseBootstrap> {
        throw std::runtime_error("offline lab: no backend");
    });
    container.read(offlineOwnerProvider)
        ->set(OfflineOwnerRecord {kOwner, QStringLiteral("bench-device"), QDateTime::currentDateTimeUtc()});
    container.read(activeDataModeProvider)->setMode(DataMode::offline);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *navigator = new Navigator(&window);
    layout->addWidget(navigator);
    rootNavigatorKey.attach(navigator);
    window.resize(1280, 800);
    window.show();

    Heartbeat heartbeat;
    Run run {container, window, heartbeat};
    DashboardScreen *dashboard = nullptr;
    const auto section = [&](DashboardSection to) { return [&, to] { dashboard->selectSection(to); }; };
    run.step(QStringLiteral("start_dashboard_figures"), [&] {
        dashboard = new DashboardScreen(container);
        navigator->pushAndRemoveAll(dashboard, Transition::none());
    });
    run.step(QStringLiteral("open_reports"), section(DashboardSection::reports));
    {
        // A name typed into the Reports search, key by key; the step is the slowest key.
        ReportsScreen *reports = window.findChild<ReportsScreen *>();
        QLineEdit *search = reports ? reports->filterBar()->nameField()->findChild<QLineEdit *>() : nullptr;
        double worst = 0;
        heartbeat.worstSinceMs();
        if (search) {
            QLineEdit *editor = search;
            editor->setFocus();
            for (const QChar key : QStringLiteral("meena")) {
                QElapsedTimer timer;
                timer.start();
                QTest::keyClick(editor, key.toLatin1());
                waitFor([&] { return screenSettled(container, &window); }, timer);
                window.repaint();
                worst = std::max(worst, timer.nsecsElapsed() / 1e6);
                // A list that waits a moment after the last key before it filters gets its moment
                // (not timed), so each key meets a settled screen.
                QElapsedTimer pause;
                pause.start();
                waitFor([&] { return pause.elapsed() > 400 && screenSettled(container, &window); }, pause);
            }
            editor->clear();
        }
        run.steps[QStringLiteral("reports_search_key")] = worst;
        std::printf("step %-28s %10.1f ms  (UI thread busy at most %.1f ms)%s\n", "reports_search_key", worst,
            heartbeat.worstSinceMs(), search ? "" : "  (no search field)");
    }
    run.step(QStringLiteral("open_billing"), section(DashboardSection::billing));
    run.step(QStringLiteral("open_patients"), section(DashboardSection::patients));
    run.step(
        QStringLiteral("open_add_patient"),
        [&] {
            QAbstractButton *add = firstVisible<QAbstractButton>(
                &window, [](QAbstractButton *b) { return b->text() == QLatin1String("Add Patient"); });
            if (add)
                add->click();
        },
        [&] { return addPatientForm(&window) != nullptr; });
    if (PatientFormDialog *form = addPatientForm(&window)) {
        // The form filled in as a person would, then saved: the patient, its invoice and the
        // lists the lab holds.
        form->nameField()->setText(QStringLiteral("Walk-in Patient"));
        form->ageField()->setText(QStringLiteral("41"));
        form->genderField()->setCurrentIndex(0);
        QPointer<PatientFormDialog> open(form);
        run.step(
            QStringLiteral("save_patient"), [&] { form->saveButton()->click(); },
            [&] { return !open || !open->isVisible(); });
        if (open)
            navigator->pop();
    }
    {
        // What a report's PDF icon asks before its save dialog: whether the patient still owes.
        bool answered = false;
        std::optional<QCoro::Task<>> checking;
        run.step(
            QStringLiteral("pdf_payment_check"),
            [&] {
                auto check = [](AppContainer &c, bool &flag, QString patient) -> QCoro::Task<> {
                    QCoro::Task<bool> checking = isReportPaymentPending(c, patient);
                    co_await std::move(checking);
                    flag = true;
                };
                checking = check(container, answered,
                    QStringLiteral("PT-%1").arg(std::max(1, patients / 2), 5, 10, QLatin1Char('0')));
            },
            [&] { return answered; });
    }
    run.step(QStringLiteral("open_financial_sheet"), section(DashboardSection::financialSheet));
    readsAndSumsSteps(run, navigator, dashboard, patients);
    run.step(QStringLiteral("revisit_reports"), section(DashboardSection::reports));
    run.step(QStringLiteral("revisit_dashboard"), section(DashboardSection::dashboard));
    const double searchWorst = runSearchSteps(
        run,
        [&](DashboardSection to) {
            dashboard->selectSection(to);
            QElapsedTimer since;
            since.start();
            waitFor([&] { return screenSettled(container, &window); }, since);
        },
        searchTexts);

    std::printf("ui_block_max_ms: %.1f\n", heartbeat.worstMs());
    std::printf("search_worst_ms: %.1f\n", searchWorst);
    std::printf("rss_mb: %.1f\n", residentKb() / 1024.0);
    rootNavigatorKey.attach(nullptr);
    return run.failed ? 2 : 0;
}

// The figures a child printed: "step <name> <ms> ms" lines and "name: value" lines.
struct ChildFigures
{
    std::map<QString, double> steps;
    std::map<QString, double> values;
    bool ok = false;
};

ChildFigures runChild(const QString &program, int patients)
{
    ChildFigures out;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QString::number(patients)});
    if (!child.waitForFinished(30 * 60 * 1000)) {
        child.kill();
        return out;
    }
    for (const QByteArray &raw : child.readAllStandardOutput().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        std::printf("[%d] %s\n", patients, qPrintable(line));
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() >= 3 && parts[0] == QLatin1String("step"))
            out.steps[parts[1]] = parts[2].toDouble();
        else if (parts.size() == 2 && parts[0].endsWith(QLatin1Char(':')))
            out.values[parts[0].chopped(1)] = parts[1].toDouble();
    }
    out.ok = child.exitCode() == 0 && !out.steps.empty();
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--online") {
#ifdef QUORVEL_WITH_BACKEND
        int patients = 100000;
        if (argc > 3 && QByteArray(argv[2]) == "--patients")
            patients = std::max(100, std::atoi(argv[3]));
        else if (argc > 2) {
            std::fprintf(stderr, "usage: bench_lab_at_scale --online [--patients N]\n");
            return 1;
        }
        // Both labs on one service; the slowest step of the big one is the figure.
        auto &fx = backend::testing::BackendFixture::instance();
        bool figuresMatch = true;
        const auto small = runOnline(fx, 100, figuresMatch);
        const auto big = runOnline(fx, patients, figuresMatch);
        double worst = 0;
        double searchWorst = 0;
        for (const auto &[name, ms] : big.ms) {
            worst = std::max(worst, ms);
            if (name.startsWith(QLatin1String("search_")))
                searchWorst = std::max(searchWorst, ms);
        }
        (void)small;
        std::printf("scale_online_worst_step_ms: %.1f\n", worst);
        std::printf("scale_online_search_worst_ms: %.1f\n", searchWorst);
        std::printf("scale_online_ui_block_max_ms: %.1f\n", big.uiBusyMs);
        std::printf("financial_five_years: %.3f\n", big.ms.at(QStringLiteral("financial_five_years")) / 1000.0);
        return figuresMatch ? 0 : 3;
#else
        std::fprintf(stderr, "built without the backend\n");
        return 1;
#endif
    }
    if (argc > 1)
        return runLab(std::max(1, std::atoi(argv[1])));

    const QString self = QCoreApplication::applicationFilePath();
    const ChildFigures small = runChild(self, 100);
    const ChildFigures big = runChild(self, 100000);
    if (small.steps.empty() || big.steps.empty()) {
        std::fprintf(stderr, "a lab did not run\n");
        return 1;
    }
    QString worstStep;
    double worst = 0;
    for (const auto &[name, ms] : big.steps) {
        if (ms > worst) {
            worst = ms;
            worstStep = name;
        }
    }
    const double smallSame = small.steps.count(worstStep) ? small.steps.at(worstStep) : 0;
    const auto value = [](const ChildFigures &f, const char *name) {
        const auto it = f.values.find(QString::fromLatin1(name));
        return it == f.values.end() ? 0.0 : it->second;
    };
    std::printf("slowest step at five years: %s\n", qPrintable(worstStep));
    std::printf("scale_worst_step_ms: %.1f\n", worst);
    std::printf("scale_ui_block_max_ms: %.1f\n", value(big, "ui_block_max_ms"));
    std::printf("scale_growth: %.2f\n", smallSame > 0 ? worst / smallSame : 0.0);
    std::printf("scale_rss_mb: %.1f\n", value(big, "rss_mb"));
    std::printf("scale_search_worst_ms: %.1f\n", value(big, "search_worst_ms"));
    return big.ok && small.ok ? 0 : 2;
}
