// The one rule for what repositories print when they fail: offline, each failure gives exactly
// one line "<repository>.<operation> failed: <type>: <message>", and the line carries neither the
// values that were written nor a patient's details; online, nothing is printed.

#include "core/backend/backend_errors.h"
#include "core/database/database_test_support.h"
#include "core/verification/report_verification.h"
#include "features/billing/data/billing_repository_impl.h"
#include "features/expenses/data/expense_repository_impl.h"
#include "features/lab_profile/data/lab_profile_repository_impl.h"
#include "features/patients/data/patient_repository_impl.h"
#include "features/stock/data/stock_repository_impl.h"

#include <sqlite3.h>

#include <functional>

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString kOwner = QStringLiteral("6f1c2a9e-3b7d-4c5e-8a1f-2d9e4b7c1a30");
// Written by the operations below; never to be seen in a diagnostic line.
const QString kPatientName = QStringLiteral("Meera Iyer");
const QString kPatientPhone = QStringLiteral("9876501234");

CreatePatientRequest patientRequest()
{
    CreatePatientRequest request;
    request.fullName = kPatientName;
    request.age = 41;
    request.gender = QStringLiteral("Female");
    request.mobileNumber = kPatientPhone;
    return request;
}

QStringList g_lines;

void captureFailureLines(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String(" failed")))
        g_lines.append(message);
}

// Offline, the payment that marks a synced invoice paid cannot be written.
class PaymentRefused final : public BillingLocalDataSource
{
public:
    using BillingLocalDataSource::BillingLocalDataSource;
    QCoro::Task<Json> insertPayment(QString, QString, std::optional<QString>, double) override
    {
        throw SqlError(SQLITE_READONLY, QStringLiteral("attempt to write a readonly database"));
    }
};

// Online, the backend refuses in words that quote what was sent.
class BackendRefusing final : public LabProfileRemoteSource
{
public:
    QCoro::Task<QString> requireUserId() override { co_return kOwner; }
    QCoro::Task<std::optional<Json>> fetchRow(QString) override
    {
        throw PostgrestError(QStringLiteral("invalid input for lab owned by %1 (%2)").arg(kPatientName, kPatientPhone),
            400, QStringLiteral("22P02"));
        co_return std::nullopt;
    }
    QCoro::Task<Json> updateLabProfile(Json) override { co_return Json(); }
    QCoro::Task<QString> uploadLogo(QByteArray) override { co_return QString(); }
};

struct Case;

class RepositoryFailureLines : public LocalDatabaseTest
{
public:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        openShared();
        g_lines.clear();
        m_previous = qInstallMessageHandler(captureFailureLines);
    }
    void TearDown() override
    {
        qInstallMessageHandler(m_previous);
        setReadOnly(false);
        LocalDatabaseTest::TearDown();
    }

    // From here on, the local database refuses every write as SQLite does for a read-only file.
    void makeReadOnly() { setReadOnly(true); }
    void setReadOnly(bool on) { openShared()->execute(QStringLiteral("PRAGMA query_only = %1").arg(on ? 1 : 0)); }

    // A patient saved before any fault, for the operations that need one.
    QString savedPatient()
    {
        return runTask(PatientLocalRepositoryImpl(patientSource()).addPatient(patientRequest())).id;
    }

    // Runs one case and checks the lines it printed.
    void runCase(const Case &c);

    std::shared_ptr<PatientLocalDataSource> patientSource()
    {
        return std::make_shared<PatientLocalDataSource>(kOwner, access, verification, clock);
    }

    FakeClock clock;
    std::shared_ptr<LocalDatabaseAccess> access = std::make_shared<LocalDatabaseAccess>();
    std::shared_ptr<OfflineReportVerification> verification
        = std::make_shared<OfflineReportVerification>(access, [] {});

private:
    QtMessageHandler m_previous = nullptr;
};

struct Case
{
    const char *what;
    // Sets up the fault and runs the failing operation, which must throw.
    std::function<void(RepositoryFailureLines &)> run;
    // The one line expected, or none.
    const char *line;
};

void RepositoryFailureLines::runCase(const Case &c)
{
    setReadOnly(false);
    bool threw = false;
    try {
        c.run(*this);
    } catch (const UserFacingError &) {
        threw = true;
    }
    EXPECT_TRUE(threw) << c.what << ": the operation did not fail with its feature's failure";
    const QStringList expected = c.line ? QStringList {QString::fromUtf8(c.line)} : QStringList();
    EXPECT_EQ(g_lines, expected) << c.what;
    for (const QString &line : std::as_const(g_lines)) {
        EXPECT_FALSE(line.contains(kPatientName) || line.contains(kPatientPhone))
            << c.what << ": " << line.toStdString();
    }
    g_lines.clear();
}

} // namespace

TEST_F(RepositoryFailureLines, EachFailureIsPrintedOnceOfflineAndNotOnline)
{
    const Case cases[] = {
        {"a patient added to a read-only database",
            [](RepositoryFailureLines &t) {
                t.makeReadOnly();
                runTask(PatientLocalRepositoryImpl(t.patientSource()).addPatient(patientRequest()));
            },
            "PatientLocalRepositoryImpl.addPatient failed: quorvel::SqlError: attempt to write a readonly database"},
        {"an expense created in a read-only database",
            [](RepositoryFailureLines &t) {
                t.makeReadOnly();
                ExpenseFormData data;
                data.amount = 250;
                data.category = QStringLiteral("Supplies");
                data.note = kPatientName + QLatin1Char(' ') + kPatientPhone;
                data.spentAt = t.clock.now();
                auto source = std::make_shared<ExpenseLocalDataSource>(kOwner, t.access, t.clock);
                runTask(ExpenseLocalRepositoryImpl(source).createExpense(data));
            },
            "ExpenseLocalRepositoryImpl.createExpense failed: quorvel::SqlError: attempt to write a readonly "
            "database"},
        {"stock read from a closed database",
            [](RepositoryFailureLines &t) {
                class ClosedDatabase final : public LocalDatabaseAccess
                {
                public:
                    QCoro::Task<std::shared_ptr<SqliteDatabase>> open() override
                    {
                        QCoro::Task<std::shared_ptr<SqliteDatabase>> opening = LocalDatabase::open();
                        std::shared_ptr<SqliteDatabase> db = co_await std::move(opening);
                        auto closed = SqliteDatabase::open(db->path());
                        closed->close();
                        co_return closed;
                    }
                };
                auto source
                    = std::make_shared<StockLocalDataSource>(kOwner, std::make_shared<ClosedDatabase>(), t.clock);
                runTask(StockLocalRepositoryImpl(source).getStockItems());
            },
            "StockLocalRepositoryImpl.getStockItems failed: quorvel::LocalDatabaseError: The local database was closed "
            "while it was being read."},
        // The invoice is synced, then marking it paid fails: two steps, one line.
        {"an invoice synced paid whose payment is refused",
            [](RepositoryFailureLines &t) {
                const QString patientId = t.savedPatient();
                auto source = std::make_shared<PaymentRefused>(kOwner, t.access, t.clock);
                const QList<InvoiceItemInput> items {{QStringLiteral("CBC"), 300}};
                runTask(BillingLocalRepositoryImpl(source).syncPatientBilling(patientId, items, true));
            },
            "BillingLocalRepositoryImpl.syncPatientBilling failed: quorvel::SqlError: attempt to write a readonly "
            "database"},
        {"online, a lab profile the backend refuses",
            [](RepositoryFailureLines &) {
                LabProfileRepositoryImpl repository(std::make_shared<BackendRefusing>());
                runTask(repository.getCurrentLabProfile());
            },
            nullptr},
    };
    for (const Case &c : cases)
        runCase(c);
}
