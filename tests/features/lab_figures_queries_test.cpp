// The questions the screens now ask the database or the backend directly (the home's counts, one
// patient's invoices for the payment check, a span's invoices for the financial summary, the lists
// in one statement) give exactly the answers the old way gave over the whole lists, on the same
// lab, in both data modes. The old way is each repository's default, computed over its full list.

#include "core/backend/qt_http_transport.h"
#include "core/database/database_test_support.h"
#include "core/database/sql_json.h"
#include "core/utils/date_time.h"
#include "core/utils/row_fields.h"
#include "core/verification/report_verification.h"
#include "features/billing/data/billing_repository_impl.h"
#include "features/expenses/data/expense_repository_impl.h"
#include "features/expenses/domain/financial_summary.h"
#include "features/patients/data/patient_repository_impl.h"
#include "features/patients/data/patient_rows.h"
#include "features/reports/data/report_repository_impl.h"
#include "support/span_figures_walk.h"
#include "support/test_backend.h"

#include <QUuid>

using namespace quorvel;

namespace {

enum class Mode { offline, online };

std::string modeName(const ::testing::TestParamInfo<Mode> &info)
{
    return info.param == Mode::offline ? "Offline" : "Online";
}

// The fixed moment the lab's times are laid out around (a Wednesday, UTC).
const QDateTime kNow(QDate(2025, 3, 12), QTime(10, 30), Qt::UTC);

QString at(qint64 secondsFromNow)
{
    return toIsoUtc(kNow.addSecs(secondsFromNow));
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 86400;

class LabFiguresQueries : public test::LocalDatabaseTest, public ::testing::WithParamInterface<Mode>
{
public:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        if (!online()) {
            auto database = std::make_shared<LocalDatabaseAccess>();
            auto verification = std::make_shared<OfflineReportVerification>(database, [] {});
            ownerA = QStringLiteral("owner-a");
            ownerB = QStringLiteral("owner-b");
            patients = std::make_shared<PatientLocalRepositoryImpl>(
                std::make_shared<PatientLocalDataSource>(ownerA, database, verification));
            reports = std::make_shared<ReportLocalRepositoryImpl>(
                std::make_shared<ReportLocalDataSource>(ownerA, database, verification));
            billingSource = std::make_shared<BillingLocalDataSource>(ownerA, database);
            billing = std::make_shared<BillingLocalRepositoryImpl>(billingSource);
            expenses = std::make_shared<ExpenseLocalRepositoryImpl>(
                std::make_shared<ExpenseLocalDataSource>(ownerA, database));
            openShared();
        } else {
#ifdef QUORVEL_WITH_BACKEND
            backend = &backend::testing::BackendFixture::instance();
            const auto first = backend->createUser("Figures Lab A");
            const auto second = backend->createUser("Figures Lab B");
            ownerA = QString::fromStdString(first.id);
            ownerB = QString::fromStdString(second.id);
            auto client = test::signedInClient(*backend, first);
            patients = std::make_shared<PatientRepositoryImpl>(std::make_shared<PatientRemoteDataSource>(client));
            reports = std::make_shared<ReportRepositoryImpl>(std::make_shared<ReportRemoteDataSource>(client));
            billing = std::make_shared<BillingRepositoryImpl>(std::make_shared<BillingRemoteDataSource>(client));
            expenses = std::make_shared<ExpenseRepositoryImpl>(std::make_shared<ExpenseRemoteDataSource>(client));
#else
            GTEST_SKIP() << "built without the backend";
#endif
        }
        buildLab();
    }

    bool online() const
    {
        return GetParam() == Mode::online;
    }

    // One row of `table` (its name without the local prefix), past the repositories.
    QString add(const char *table, Json row)
    {
        if (!row.contains("id"))
            row["id"] = newId();
        const QString id = row_fields::text(row, "id");
        if (!online()) {
            for (auto &[key, value] : row.items()) {
                if (value.is_array())
                    value = value.dump(); // lists are JSON text offline
            }
            openShared()->insert(QStringLiteral("local_") + QString::fromUtf8(table), jsonObjectToSqlRow(row));
            return id;
        }
#ifdef QUORVEL_WITH_BACKEND
        // The columns named only, so that the others take their defaults.
        std::string columns;
        for (const auto &[key, value] : row.items())
            columns += (columns.empty() ? "" : ", ") + key;
        backend->adminQuery(std::string("insert into public.") + table + " (" + columns + ") select " + columns
                + " from json_populate_record(null::public." + table + ", $1::json)",
            {row.dump()});
#endif
        return id;
    }

    // Two labs: lab A with the cases that tell a right answer from a near one (a patient whose
    // doctor belongs to the other lab, times on both sides of midnight and of the span ends, a
    // pending report with a result time, payments made long after their invoice, equal times),
    // lab B with rows that must never count for lab A.
    void buildLab()
    {
        const QString ownDoctor
            = add("doctors", Json {{"owner_id", ownerA}, {"name", "Dr. Rao"}, {"created_at", at(-400 * kDay)}});
        const QString otherDoctor
            = add("doctors", Json {{"owner_id", ownerB}, {"name", "Dr. Sen"}, {"created_at", at(-400 * kDay)}});
        const QString technician
            = add("technicians", Json {{"owner_id", ownerA}, {"name", "Kiran"}, {"created_at", at(-400 * kDay)}});
        const QString otherTechnician
            = add("technicians", Json {{"owner_id", ownerB}, {"name", "Noor"}, {"created_at", at(-400 * kDay)}});
        const auto patient = [&](const QString &owner, int number, const char *name, std::optional<QString> doctor,
                                 Json tests, qint64 created) {
            Json row {{"owner_id", owner}, {"patient_number", number}, {"full_name", name}, {"age", 30},
                {"gender", "Female"}, {"selected_tests", std::move(tests)}, {"created_at", at(created)}};
            row["doctor_id"] = doctor ? Json(*doctor) : Json(nullptr);
            return add("patients", std::move(row));
        };
        // Local midnight of kNow's date and the one before, in seconds from kNow.
        const qint64 midnight = kNow.secsTo(kNow.toLocalTime().date().startOfDay());
        p1 = patient(ownerA, 1, "Asha Verma", ownDoctor, Json::array({"CBC", "CBC", "ESR"}), midnight + 60);
        p2 = patient(ownerA, 2, "Ravi Kumar", std::nullopt, Json::array({"Lipid Profile"}), midnight - 60);
        p3 = patient(ownerA, 3, "Meena Iyer", std::nullopt, Json::array(), -2 * kHour);
        p4 = patient(ownerA, 4, "Joseph D'Souza", std::nullopt, Json::array({"HbA1c", "TSH"}), midnight + kDay);
        p5 = patient(ownerA, 5, "Fatima Shaikh", std::nullopt, Json::array({"CBC"}), -9 * kDay);
        if (!online()) {
            // Offline a doctor of another owner can be named; it must read as no doctor.
            openShared()->execute(
                QStringLiteral("update local_patients set doctor_id = ? where id = ?"), {otherDoctor, p2});
        }
        const QString b1 = patient(ownerB, 1, "Other Lab", otherDoctor, Json::array({"CBC", "ESR"}), -60);

        const auto report = [&](const QString &owner, const QString &patientId, const char *test, const char *status,
                                std::optional<qint64> entered, qint64 created, std::optional<QString> tech) {
            Json row {{"owner_id", owner}, {"patient_id", patientId}, {"test_name", test}, {"status", status},
                {"created_at", at(created)}, {"updated_at", at(created)}};
            row["result_entered_at"] = entered ? Json(at(*entered)) : Json(nullptr);
            row["technician_id"] = tech ? Json(*tech) : Json(nullptr);
            return add("reports", std::move(row));
        };
        report(ownerA, p1, "CBC", "Completed", midnight + 10, -kHour, technician);
        report(ownerA, p1, "ESR", "Completed", std::nullopt, -kHour, technician); // same time: the order holds
        report(ownerA, p2, "CBC", "Completed", midnight - 10, -3 * kDay, std::nullopt);
        report(ownerA, p3, "CBC", "Pending", -kHour, -2 * kHour, std::nullopt);
        report(ownerA, p3, "ESR", "In Progress", -kHour, -2 * kHour, technician);
        report(ownerA, p4, "HbA1c", "Completed", midnight + kDay + 5, midnight + kDay, technician);
        report(ownerB, b1, "CBC", "Completed", -30, -60, otherTechnician);
        if (!online()) {
            openShared()->execute(QStringLiteral("update local_reports set technician_id = ? where patient_id = ?"),
                {otherTechnician, p2});
        }

        const auto invoice
            = [&](const QString &owner, const QString &patientId, int number, qint64 created, double discount) {
                  return add("invoices",
                      Json {{"owner_id", owner}, {"patient_id", patientId}, {"invoice_number", number},
                          {"discount_amount", discount}, {"created_at", at(created)}, {"updated_at", at(created)}});
              };
        const auto item = [&](const QString &owner, const QString &invoiceId, const char *test, double amount) {
            add("invoice_items",
                Json {{"owner_id", owner}, {"invoice_id", invoiceId}, {"test_name", test}, {"amount", amount}});
        };
        const auto payment = [&](const QString &owner, const QString &invoiceId, double amount, qint64 paid) {
            add("payments",
                Json {{"owner_id", owner}, {"invoice_id", invoiceId}, {"amount", amount}, {"payment_method", "Cash"},
                    {"paid_at", at(paid)}});
        };
        const QString i1 = invoice(ownerA, p1, 1, midnight + 120, 0);
        const QString i2 = invoice(ownerA, p2, 2, -8 * kDay, 50);
        const QString i3 = invoice(ownerA, p3, 3, -2 * kHour, 0);
        const QString i4 = invoice(ownerA, p4, 4, -40 * kDay, 0);
        const QString i5 = invoice(ownerA, p5, 5, -9 * kDay, 0);
        const QString otherInvoice = invoice(ownerB, b1, 1, -60, 0);
        // Lines of different invoices interleaved: each invoice keeps its own in the stored order.
        item(ownerA, i1, "CBC", 300);
        item(ownerA, i2, "Lipid Profile", 900);
        item(ownerA, i1, "ESR", 150);
        item(ownerA, i3, "TSH", 400);
        item(ownerA, i4, "CBC", 300);
        item(ownerA, i5, "CBC", 250);
        item(ownerB, otherInvoice, "CBC", 999);
        payment(ownerA, i1, 100, midnight + 200);
        // The same moment offline, where the stored order decides; the backend orders by time alone.
        payment(ownerA, i1, 50, online() ? midnight + 201 : midnight + 200);
        payment(ownerA, i2, 850, midnight + 300); // today, for an invoice of last week
        payment(ownerA, i4, 300, -40 * kDay);
        payment(ownerA, i5, 100, midnight - 5); // just before midnight
        payment(ownerB, otherInvoice, 999, -30);
    }

    // Rows of lab A for the money cases, at stored times.
    QString addPatientOfA(int number, const char *name)
    {
        return add("patients",
            Json {{"owner_id", ownerA}, {"patient_number", number}, {"full_name", name}, {"age", 30},
                {"gender", "Male"}, {"selected_tests", Json::array()}, {"created_at", at(-30 * kDay)}});
    }
    QString addInvoiceOfA(const QString &patientId, int number, const QString &created, double discount)
    {
        return add("invoices",
            Json {{"owner_id", ownerA}, {"patient_id", patientId}, {"invoice_number", number},
                {"discount_amount", discount}, {"created_at", created}, {"updated_at", created}});
    }
    void addItemOfA(const QString &invoiceId, const char *test, double amount)
    {
        add("invoice_items",
            Json {{"owner_id", ownerA}, {"invoice_id", invoiceId}, {"test_name", test}, {"amount", amount}});
    }
    void addPaymentOfA(const QString &invoiceId, double amount, const char *method, const QString &paid)
    {
        add("payments",
            Json {{"owner_id", ownerA}, {"invoice_id", invoiceId}, {"amount", amount}, {"payment_method", method},
                {"paid_at", paid}});
    }

    // The money cases where a sum done another way (in cents, in exact decimals, in another order)
    // would differ from the program's own double arithmetic, on invoices made today and around
    // it; expenses on both sides of today's ends.
    void addEdges()
    {
        const qint64 midnight = kNow.secsTo(kNow.toLocalTime().date().startOfDay());
        const auto patient = [&](int number, const char *name) { return addPatientOfA(number, name); };
        const auto invoice = [&](const QString &patientId, int number, qint64 created, double discount) {
            return addInvoiceOfA(patientId, number, at(created), discount);
        };
        const auto item
            = [&](const QString &invoiceId, const char *test, double amount) { addItemOfA(invoiceId, test, amount); };
        const auto payment = [&](const QString &invoiceId, double amount, const char *method, qint64 paid) {
            addPaymentOfA(invoiceId, amount, method, at(paid));
        };
        // Three lines whose sum depends on the order they are added in, paid in full.
        const QString thirds = invoice(patient(6, "Order Matters"), 6, -3 * kHour, 0);
        item(thirds, "A", 0.1);
        item(thirds, "B", 0.2);
        item(thirds, "C", 0.3);
        payment(thirds, 0.6, "Card", -kHour);
        // 100.005 less 100 is due in decimals, not in doubles; paid at the first instant after today.
        const QString hair = invoice(patient(7, "Hair Short"), 7, -kHour, 0);
        item(hair, "HbA1c", 100.005);
        payment(hair, 100, "Cash", midnight + kDay);
        // A discount larger than the lines: a total of 0, and an overpayment on top.
        const QString discounted = invoice(patient(8, "Big Discount"), 8, -50 * 60, 150);
        item(discounted, "CBC", 100);
        payment(discounted, 20, "Online", -40 * 60);
        // Made at the very first instant of today; partly paid in three goes, one of them yesterday.
        const QString atMidnight = invoice(patient(9, "First Instant"), 9, midnight, 0);
        item(atMidnight, "Lipid Profile", 99.99);
        payment(atMidnight, 0.01, "Cash", midnight - 1);
        payment(atMidnight, 33.33, "Card", midnight);
        payment(atMidnight, 33.34, "Card", midnight + kDay - 1);
        // A payment of another invoice made at the same instant as one above (ties in time).
        payment(discounted, 5.5, "Cash", midnight);
        // Made at the first instant of tomorrow: outside today.
        const QString tomorrow = invoice(patient(10, "Next Day"), 10, midnight + kDay, 0);
        item(tomorrow, "TSH", 400);
        const auto expense = [&](double amount, qint64 spent) {
            add("expenses",
                Json {{"owner_id", ownerA}, {"amount", amount}, {"category", "Supplies"}, {"spent_at", at(spent)},
                    {"created_at", at(-kDay)}, {"updated_at", at(-kDay)}});
        };
        expense(1500, midnight);
        expense(0.3, midnight + kDay - 1);
        expense(0.7, midnight + kDay);
        expense(12.25, midnight - 1);
        add("expenses",
            Json {{"owner_id", ownerB}, {"amount", 999}, {"category", "Rent"}, {"spent_at", at(-60)},
                {"created_at", at(-kDay)}, {"updated_at", at(-kDay)}});
    }

    // The spans the financial sheet offers around kNow, and ones whose ends cut between rows.
    QList<DateSpan> spans() const
    {
        QList<DateSpan> out;
        for (const FinancialFilterPeriod period :
            {FinancialFilterPeriod::today, FinancialFilterPeriod::week, FinancialFilterPeriod::month})
            out.append(resolveFinancialDateSpan(period, std::nullopt, std::nullopt, kNow.toLocalTime()));
        const QDate today = kNow.toLocalTime().date();
        out.append(resolveFinancialDateSpan(
            FinancialFilterPeriod::custom, today.addDays(-9).startOfDay(), today.addDays(-8).startOfDay(), kNow));
        out.append(DateSpan {kNow.addSecs(-2 * kHour), kNow.addSecs(-2 * kHour + 1)}); // one second
        out.append(DateSpan {kNow.addDays(-400), kNow.addDays(400)}); // everything
        return out;
    }

    QString ownerA;
    QString ownerB;
    QString p1, p2, p3, p4, p5;
    std::shared_ptr<PatientRepository> patients;
    std::shared_ptr<ReportRepository> reports;
    std::shared_ptr<BillingRepository> billing;
    std::shared_ptr<BillingLocalDataSource> billingSource; // offline
    std::shared_ptr<ExpenseRepository> expenses;
#ifdef QUORVEL_WITH_BACKEND
    backend::testing::BackendFixture *backend = nullptr;
#endif
};

TEST_P(LabFiguresQueries, HomeCountsEqualTheCountsOverTheWholeLists)
{
    const QDate today = kNow.toLocalTime().date();
    for (const QDate &day : {today, today.addDays(-1), today.addDays(1), today.addDays(-30)}) {
        SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
        const QDateTime from = day.startOfDay();
        const QDateTime to = day.addDays(1).startOfDay();
        const PatientCounts counted = test::runTask(patients->countPatients(from, to));
        const PatientCounts listed = test::runTask(patients->PatientRepository::countPatients(from, to));
        EXPECT_EQ(counted, listed);
        EXPECT_EQ(test::runTask(reports->countCompletedReports(from, to)),
            test::runTask(reports->ReportRepository::countCompletedReports(from, to)));
    }
    // Lab A's own figures for its today: the other lab's rows count nowhere.
    const PatientCounts today5
        = test::runTask(patients->countPatients(today.startOfDay(), today.addDays(1).startOfDay()));
    EXPECT_EQ(today5.total, 5);
    EXPECT_EQ(today5.registered, 2); // one just after midnight, one two hours ago
    EXPECT_EQ(today5.tests, 3); // a repeated name counts twice
    EXPECT_EQ(test::runTask(reports->countCompletedReports(today.startOfDay(), today.addDays(1).startOfDay())), 1);
}

TEST_P(LabFiguresQueries, OnePatientsInvoicesAndPaymentCheckEqualTheWholeList)
{
    const QStringList asked {QStringLiteral("PT-00001"), QStringLiteral("PT-00002"), QStringLiteral("PT-00003"),
        QStringLiteral("PT-00004"), QStringLiteral("PT-00005"), QStringLiteral("PT-00099"), QStringLiteral("PT-1"),
        QStringLiteral("PT-+0001"), QStringLiteral("1"), QString()};
    const QList<Invoice> all = test::runTask(billing->getInvoices());
    for (const QString &displayId : asked) {
        SCOPED_TRACE(displayId.toStdString());
        const QList<Invoice> alone = test::runTask(billing->getInvoicesOfPatient(displayId));
        EXPECT_EQ(alone, test::runTask(billing->BillingRepository::getInvoicesOfPatient(displayId)));
        EXPECT_EQ(isPaymentPendingIn(alone, displayId), isPaymentPendingIn(all, displayId));
    }
    // Patient 1 owes part of today's invoice; patient 2's discount and payment settle theirs.
    EXPECT_EQ(test::runTask(billing->getInvoicesOfPatient(QStringLiteral("PT-00001"))).size(), 1);
    EXPECT_TRUE(isPaymentPendingIn(all, QStringLiteral("PT-00001")));
    EXPECT_FALSE(isPaymentPendingIn(all, QStringLiteral("PT-00002")));
    EXPECT_FALSE(isPaymentPendingIn(all, QStringLiteral("PT-00004")));
}

TEST_P(LabFiguresQueries, SpanFiguresEqualTheSumsOverTheWholeListToTheLastDigit)
{
    addEdges();
    const QList<Invoice> all = test::runTask(billing->getInvoices());
    for (const DateSpan &span : spans()) {
        SCOPED_TRACE(
            (span.start.toString(Qt::ISODate) + QStringLiteral(" .. ") + span.end.toString(Qt::ISODate)).toStdString());
        const InvoiceSpanFigures summed = test::spanFiguresWalked(*billing, span.start, span.end, 3);
        const InvoiceSpanFigures overList = invoiceSpanFigures(all, span.start, span.end);
        // Exactly equal, not nearly: the same doubles, so the same amounts on the sheet.
        EXPECT_EQ(summed.totalSales, overList.totalSales);
        EXPECT_EQ(summed.testsCount, overList.testsCount);
        EXPECT_EQ(summed.totalPending, overList.totalPending);
        EXPECT_EQ(summed.totalReceived, overList.totalReceived);
        EXPECT_EQ(summed.payments, overList.payments);
        EXPECT_EQ(test::spanFiguresWalked(*billing, span.start, span.end, 100), overList);

        const QList<Expense> spent = test::runTask(expenses->getExpensesSpent(span.start, span.end));
        EXPECT_EQ(spent, test::runTask(expenses->ExpenseRepository::getExpensesSpent(span.start, span.end)));
        const QList<Expense> allExpenses = test::runTask(expenses->getExpenses());
        const FinancialSummary fromDatabase = financialSummaryOf(summed, spent, span);
        const FinancialSummary fromLists = computeFinancialSummary(allExpenses, all, span);
        EXPECT_EQ(fromDatabase.totalReceived, fromLists.totalReceived);
        EXPECT_EQ(fromDatabase.totalExpenses, fromLists.totalExpenses);
        EXPECT_EQ(fromDatabase.netRevenue, fromLists.netRevenue);
        EXPECT_EQ(fromDatabase.transactions, fromLists.transactions);
        EXPECT_EQ(fromDatabase.expenses, fromLists.expenses);
    }
    // Today's own figures, worked out by hand from the rows.
    const DateSpan today = resolveFinancialDateSpan(FinancialFilterPeriod::today, std::nullopt, std::nullopt, kNow);
    const InvoiceSpanFigures figures = test::spanFiguresWalked(*billing, today.start, today.end, 100);
    // Made today: i1 (450, 150 paid), i3 (400), the money edges' 0.1 + 0.2 + 0.3 (paid 0.6),
    // 100.005 (paid 100), 100 less a discount of 150 (0), and the one made at midnight (99.99, paid
    // 66.68 in three goes, one of them yesterday and one at today's last instant).
    EXPECT_EQ(figures.testsCount, 2 + 1 + 3 + 1 + 1 + 1);
    EXPECT_DOUBLE_EQ(figures.totalSales, 450.0 + 400.0 + 0.6 + 100.005 + 0.0 + 99.99);
    // 100.005 less 100 is a hair below 0.005 in doubles: nothing is due, as the invoice's status says.
    EXPECT_DOUBLE_EQ(figures.totalPending, 300.0 + 400.0 + (99.99 - 66.68));
    ASSERT_EQ(figures.payments.size(), 8) << "i1 twice, i2, 0.6, 20, 5.5, 33.33 and 33.34; not yesterday, not tomorrow";
    EXPECT_EQ(figures.payments[0].amount, 33.34) << "the day's last instant first";
    const QList<Invoice> edges = test::runTask(billing->getInvoicesOfPatient(QStringLiteral("PT-00007")));
    ASSERT_EQ(edges.size(), 1);
    EXPECT_EQ(edges[0].status(), InvoiceStatus::paid);
    // Expenses at the day's first instant count; at the next day's first instant they do not.
    const QList<Expense> spentToday = test::runTask(expenses->getExpensesSpent(today.start, today.end));
    ASSERT_EQ(spentToday.size(), 2);
    EXPECT_EQ(spentToday[0].amount, 0.3);
    EXPECT_EQ(spentToday[1].amount, 1500);
}

// A long span is summed in parts (offline each on a worker of its own), then added up: rows on the
// parts' bounds and around them, and sums whose last digits depend on the order of adding, still
// come out as one pass down the whole list, in one part or in eight.
TEST_P(LabFiguresQueries, LongSpansSumAsOnePassDownTheList)
{
    const DateSpan span {kNow.addDays(-481), kNow.addDays(1)};
    const qint64 length = span.start.msecsTo(span.end);
    QList<QDateTime> times {span.start, span.end.addMSecs(-1)};
    for (const int parts : {2, 3, 4, 5, 6, 7, 8}) {
        for (int i = 1; i < parts; ++i) {
            const QDateTime bound = span.start.addMSecs(length * i / parts);
            times << bound.addMSecs(-1) << bound << bound.addMSecs(1);
        }
    }
    // One row a time: online the whole list orders rows of one time no particular way.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    int number = 100;
    for (const QDateTime &time : std::as_const(times)) {
        ++number;
        // Lines and payments whose sums in another order differ in the last digits; the newest
        // invoice's so large that the cents added after it are lost to rounding, not before it.
        const bool newest = time == times.last();
        const QString invoice
            = addInvoiceOfA(addPatientOfA(number, "Long Span"), number, toIsoUtc(time), number % 3 == 0 ? 0.05 : 0);
        addItemOfA(invoice, "A", 0.1 * (number % 7 + 1));
        addItemOfA(invoice, "B", newest ? 1e16 : 1000000.07);
        addItemOfA(invoice, "C", 0.3);
        addPaymentOfA(invoice, newest ? 1e16 : 333.33 + number % 5, "Cash", toIsoUtc(time));
        if (number % 2 == 0)
            addPaymentOfA(invoice, 0.7, "Card", toIsoUtc(time.addMSecs(length / 16)));
    }
    const QList<Invoice> all = test::runTask(billing->getInvoices());
    const InvoiceSpanFigures overList = invoiceSpanFigures(all, span.start, span.end);
    ASSERT_GT(overList.payments.size(), times.size());
    // Summed newest first in one pass; summed oldest first the figures come out otherwise.
    QList<Invoice> reversed = all;
    std::reverse(reversed.begin(), reversed.end());
    const InvoiceSpanFigures backwards = invoiceSpanFigures(reversed, span.start, span.end);
    ASSERT_NE(backwards.totalSales, overList.totalSales) << "the rows tell one order of adding from another";
    double receivedBackwards = 0;
    for (auto payment = overList.payments.crbegin(); payment != overList.payments.crend(); ++payment)
        receivedBackwards += payment->amount;
    ASSERT_NE(receivedBackwards, overList.totalReceived);
    // Offline in one part to eight; online the backend sums in one.
    for (const int parts : online() ? QList<int> {1} : QList<int> {1, 2, 3, 4, 5, 6, 7, 8}) {
        if (billingSource)
            billingSource->setMaxSpanParts(parts);
        for (const DateSpan &asked :
            {span, DateSpan {span.start.addMSecs(1), span.end}, DateSpan {times[5], times[20]}}) {
            SCOPED_TRACE(QStringLiteral("%1 parts, %2 .. %3")
                             .arg(parts)
                             .arg(toIsoUtc(asked.start), toIsoUtc(asked.end))
                             .toStdString());
            EXPECT_EQ(test::spanFiguresWalked(*billing, asked.start, asked.end, 7),
                invoiceSpanFigures(all, asked.start, asked.end));
        }
    }
}

TEST_P(LabFiguresQueries, OnePatientsReportsAreThoseOfTheWholeListInItsOrder)
{
    for (const QString &patientId : {p1, p2, p3, p4, p5, newId()}) {
        const QList<LabReport> alone = test::runTask(reports->getReportsOfPatient(patientId));
        EXPECT_EQ(alone, test::runTask(reports->ReportRepository::getReportsOfPatient(patientId)));
    }
    // Two reports of one time keep the list's order; another lab's never come.
    EXPECT_EQ(test::runTask(reports->getReportsOfPatient(p1)).size(), 2);
    EXPECT_EQ(test::runTask(reports->getReportsOfPatient(p3)).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(BothModes, LabFiguresQueries, ::testing::Values(Mode::offline, Mode::online), modeName);

// ---- offline: the lists in one statement read as the look-ups row by row did -------------------

class OfflineListQueries : public LabFiguresQueries
{
};

// The old reading: the list, then a look-up per row for what each row shows.
Json lookUp(SqlExecutor &db, const QString &sql, const QString &id, const QString &owner)
{
    const auto row = db.queryFirst(sql, {id, owner});
    return row ? sqlRowToJson(*row) : Json();
}

TEST_P(OfflineListQueries, ReportsPatientsAndInvoicesReadAsWithALookUpPerRow)
{
    auto db = openShared();
    auto database = std::make_shared<LocalDatabaseAccess>();
    auto verification = std::make_shared<OfflineReportVerification>(database, [] {});
    ReportLocalDataSource reportSource(ownerA, database, verification);
    PatientLocalDataSource patientSource(ownerA, database, verification);
    BillingLocalDataSource billingSource(ownerA, database);

    QList<Json> expectedReports;
    for (const SqlRow &sqlRow :
        db->query(QStringLiteral("select * from local_reports where owner_id = ? order by created_at desc, rowid desc"),
            {ownerA})) {
        Json row = sqlRowToJson(sqlRow);
        Json patient = lookUp(*db,
            QStringLiteral("select full_name, patient_number, created_at, doctor_id from local_patients where id = ? "
                           "and owner_id = ?"),
            row_fields::text(row, "patient_id"), ownerA);
        if (patient.is_null()) {
            patient = Json {
                {"full_name", "Unknown patient"}, {"patient_number", 0}, {"created_at", nullptr}, {"doctor", nullptr}};
        } else {
            patient["doctor"] = nullptr;
            if (patient.at("doctor_id").is_string()) {
                const Json doctor
                    = lookUp(*db, QStringLiteral("select name from local_doctors where id = ? and owner_id = ?"),
                        patient.at("doctor_id").get<QString>(), ownerA);
                if (!doctor.is_null())
                    patient["doctor"] = doctor;
            }
            patient.erase("doctor_id");
        }
        row["patient"] = patient;
        const Json technician = row.at("technician_id").is_string()
            ? lookUp(*db, QStringLiteral("select name from local_technicians where id = ? and owner_id = ?"),
                row.at("technician_id").get<QString>(), ownerA)
            : Json();
        row["technician_name"] = technician.is_null() ? Json() : technician.at("name");
        expectedReports.append(row);
    }
    EXPECT_EQ(test::runTask(reportSource.fetchReports()), expectedReports);
    // The entries made row by row as they are read are those the rows make.
    QList<LabReport> expectedReportEntries;
    for (const Json &row : expectedReports)
        expectedReportEntries.append(report_rows::reportFromListRow(row));
    EXPECT_EQ(test::runTask(reportSource.fetchReportEntries()), expectedReportEntries);

    QList<Json> expectedPatients;
    for (const SqlRow &sqlRow : db->query(
             QStringLiteral("select * from local_patients where owner_id = ? order by patient_number desc, rowid desc"),
             {ownerA})) {
        Json row = sqlRowToJson(sqlRow);
        if (row.at("selected_tests").is_string())
            row["selected_tests"] = Json::parse(row.at("selected_tests").get<std::string>());
        if (row.at("doctor_id").is_string()) {
            const Json doctor
                = lookUp(*db, QStringLiteral("select id, name from local_doctors where id = ? and owner_id = ?"),
                    row.at("doctor_id").get<QString>(), ownerA);
            if (!doctor.is_null())
                row["doctor"] = doctor;
        }
        expectedPatients.append(row);
    }
    EXPECT_EQ(test::runTask(patientSource.fetchPatients()), expectedPatients);
    QList<Patient> expectedPatientEntries;
    for (const Json &row : expectedPatients)
        expectedPatientEntries.append(patient_rows::patientFromRow(row));
    EXPECT_EQ(test::runTask(patientSource.fetchPatientEntries()), expectedPatientEntries);

    QList<Json> expectedInvoices;
    for (const SqlRow &sqlRow : db->query(
             QStringLiteral("select * from local_invoices where owner_id = ? order by created_at desc, rowid desc"),
             {ownerA})) {
        Json row = sqlRowToJson(sqlRow);
        const QString id = row_fields::text(row, "id");
        const Json patient = lookUp(*db,
            QStringLiteral("select full_name, patient_number from local_patients where id = ? and owner_id = ?"),
            row_fields::text(row, "patient_id"), ownerA);
        row["patient_name"] = patient.is_null() ? Json("Unknown patient") : patient.at("full_name");
        row["patient_number"] = patient.is_null() ? Json(0) : patient.at("patient_number");
        Json items = Json::array();
        for (const SqlRow &item :
            db->query(QStringLiteral(
                          "select * from local_invoice_items where invoice_id = ? and owner_id = ? order by rowid"),
                {id, ownerA}))
            items.push_back(sqlRowToJson(item));
        Json payments = Json::array();
        for (const SqlRow &payment : db->query(QStringLiteral("select * from local_payments where invoice_id = ? and "
                                                              "owner_id = ? order by paid_at desc, rowid desc"),
                 {id, ownerA}))
            payments.push_back(sqlRowToJson(payment));
        row["invoice_items"] = items;
        row["payments"] = payments;
        expectedInvoices.append(row);
    }
    EXPECT_EQ(test::runTask(billingSource.fetchInvoices()), expectedInvoices);
    QList<Invoice> expectedInvoiceEntries;
    for (const Json &row : expectedInvoices)
        expectedInvoiceEntries.append(invoiceFromRow(row));
    EXPECT_EQ(test::runTask(billingSource.fetchInvoiceEntries()), expectedInvoiceEntries);
}

// How SQLite plans each statement of a read of one patient's invoices, on a lab of thousands of
// invoices, with the statistics of ANALYZE and without them: no statement walks a table or a
// whole owner's index (the payment check once walked every payment of the lab).
TEST_P(OfflineListQueries, OnePatientsInvoicesAreFoundByIndexesNotByWalkingTheLab)
{
    auto db = openShared();
    const QString seq = QStringLiteral("with recursive seq(n) as (select 1 union all select n + 1 from seq where n < "
                                       "4000) ");
    db->execute(seq
            + QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                             "created_at) select 'big-p' || n, ?, 100 + n, 'Patient ' || n, 30, 'Male', "
                             "strftime('%Y-%m-%dT%H:%M:%fZ', 1600000000 + n * 3600, 'unixepoch') from seq"),
        {ownerA});
    db->execute(seq
            + QStringLiteral("insert into local_invoices (id, owner_id, invoice_number, patient_id, "
                             "discount_amount, created_at, updated_at) select 'big-v' || n, ?, 100 + n, "
                             "'big-p' || n, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 1600000000 + n * 3600, "
                             "'unixepoch'), '' from seq"),
        {ownerA});
    db->execute(seq
            + QStringLiteral("insert into local_invoice_items (id, invoice_id, owner_id, test_name, amount) "
                             "select 'big-l' || n, 'big-v' || n, ?, 'CBC', 250 from seq"),
        {ownerA});
    db->execute(seq
            + QStringLiteral("insert into local_payments (id, invoice_id, owner_id, amount, payment_method, "
                             "paid_at) select 'big-y' || n, 'big-v' || n, ?, 100, 'Cash', "
                             "strftime('%Y-%m-%dT%H:%M:%fZ', 1600000100 + n * 3600, 'unixepoch') from seq"),
        {ownerA});
    auto database = std::make_shared<LocalDatabaseAccess>();
    BillingLocalDataSource billingSource(ownerA, database);
    for (const bool analyzed : {false, true}) {
        SCOPED_TRACE(analyzed ? "with statistics" : "without statistics");
        if (analyzed)
            db->execute(QStringLiteral("analyze"));
        const BillingLocalDataSource::InvoiceStatements statements = billingSource.statementsOfPatientNumber(2100);
        const QList<std::pair<QString, SqlParams>> planned {{statements.invoices, statements.args},
            {statements.items, statements.childArgs}, {statements.payments, statements.childArgs}};
        for (const auto &[sql, args] : planned) {
            SCOPED_TRACE(sql.toStdString());
            QStringList steps;
            for (const SqlRow &row : db->query(QStringLiteral("explain query plan ") + sql, args))
                steps.append(row.at(3).text().value_or(QString()));
            ASSERT_FALSE(steps.isEmpty());
            for (const QString &step : steps) {
                EXPECT_FALSE(step.startsWith(QLatin1String("SCAN "))) << step.toStdString();
                EXPECT_FALSE(step.contains(QLatin1String("(owner_id=?)"))) << step.toStdString();
            }
        }
        const QList<Invoice> found = test::runTask(billing->getInvoicesOfPatient(QStringLiteral("PT-02100")));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].invoiceNumber, 2100);
        EXPECT_EQ(found[0].paidAmount(), 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Offline, OfflineListQueries, ::testing::Values(Mode::offline), modeName);

} // namespace
