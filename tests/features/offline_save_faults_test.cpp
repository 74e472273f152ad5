// Every offline save, with each of its SQLite statements failing in turn: the save ends in an
// error, the file holds exactly what it held before (a number taken for the save may stay
// used: numbers are allowed gaps), and the next save goes through.

#include "core/database/database_test_support.h"
#include "core/database/sql_json.h"
#include "core/sync/sync_outbox.h"
#include "features/billing/data/billing_local_data_source.h"
#include "features/patients/data/patient_local_data_source.h"
#include "features/reports/data/report_local_data_source.h"
#include "core/verification/report_verification.h"

#include <sqlite3.h>

namespace offline_save_faults_test {

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString kOwner = QStringLiteral("0d9a6c5e-2f4b-4e8a-9c1d-7b3e5f2a1c60");

// What a save may change; the counters are left out because a failed save may spend a number.
const char *const kTables[] = {"local_patients", "local_reports", "local_report_results", "local_invoices",
    "local_invoice_items", "local_payments", "sync_outbox"};

Json patientColumns(const char *name)
{
    return Json {{"full_name", name}, {"age", "35"}, {"gender", "Male"}, {"mobile_number", "9123456780"},
        {"selected_tests", Json::array({"CBC"})}};
}

QList<Json> results(int count, const char *value)
{
    QList<Json> out;
    for (int i = 0; i < count; ++i)
        out.append(Json {{"parameter_name", "P" + std::to_string(i)}, {"unit", "g/dL"}, {"reference_range", "1-9"},
            {"result_value", value}, {"result_flag", "normal"}});
    return out;
}

QList<Json> lines(int count, const char *prefix)
{
    QList<Json> out;
    for (int i = 0; i < count; ++i)
        out.append(Json {{"test_name", prefix + std::to_string(i)}, {"amount", 100.0 * (i + 1)}});
    return out;
}

class OfflineSaveFaults : public LocalDatabaseTest
{
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        runTask(SyncOutbox::setChannelEnabled(QString::fromLatin1(SyncChannels::kAudit), true));
        runTask(SyncOutbox::setChannelEnabled(QString::fromLatin1(SyncChannels::kReportVerification), true));
        patientId = QString::fromStdString(
            runTask(patients.insertPatient(patientColumns("Asha Rao")))["id"].get<std::string>());
    }
    void TearDown() override
    {
        openShared()->setStatementHookForTesting({});
        LocalDatabaseTest::TearDown();
    }

    Json contents()
    {
        auto db = openShared();
        Json out = Json::object();
        for (const char *table : kTables) {
            Json rows = Json::array();
            for (const SqlRow &row : db->query(QStringLiteral("select * from %1 order by rowid").arg(table)))
                rows.push_back(sqlRowToJson(row));
            out[table] = rows;
        }
        return out;
    }

    // Runs `save` with its 1st, 2nd, ... statement failing until it runs out of statements;
    // yields how many statements one save runs. Queueing a report's verification snapshot again
    // is the one step allowed to fail without failing the save (it rolls back on its own).
    int expectEveryFailureChangesNothing(const std::function<void()> &save, const char *what)
    {
        auto db = openShared();
        for (int failAt = 1; failAt < 200; ++failAt) {
            const Json before = contents();
            auto seen = std::make_shared<int>(0);
            auto failedSql = std::make_shared<QString>();
            db->setStatementHookForTesting([seen, failedSql, failAt](const QString &sql) {
                if (++*seen == failAt) {
                    *failedSql = sql;
                    throw SqlError(SQLITE_IOERR, QStringLiteral("disk I/O error"));
                }
            });
            bool failed = false;
            try {
                save();
            } catch (const std::exception &) {
                failed = true;
            }
            db->setStatementHookForTesting({});
            if (failed) {
                EXPECT_EQ(contents(), before) << what << ": statement " << failAt << " failed";
            } else if (*seen >= failAt) {
                EXPECT_TRUE(failedSql->contains(QStringLiteral("verification_token")))
                    << what << ": saved though statement " << failAt << " failed: " << failedSql->toStdString();
            } else {
                return failAt - 1;
            }
            EXPECT_FALSE(db->inTransaction()) << what << ": statement " << failAt << " failed";
        }
        ADD_FAILURE() << what << ": never succeeded";
        return 0;
    }

    FakeClock clock;
    std::shared_ptr<LocalDatabaseAccess> access = std::make_shared<LocalDatabaseAccess>();
    std::shared_ptr<OfflineReportVerification> verification
        = std::make_shared<OfflineReportVerification>(access, [] {});
    PatientLocalDataSource patients {kOwner, access, verification, clock};
    ReportLocalDataSource reports {kOwner, access, verification, clock};
    BillingLocalDataSource billing {kOwner, access, clock};
    QString patientId;
};

} // namespace

TEST_F(OfflineSaveFaults, APatientIsSavedWholeOrNotAtAll)
{
    const int statements = expectEveryFailureChangesNothing(
        [&] { runTask(patients.insertPatient(patientColumns("Ben Okafor"))); }, "a new patient");
    EXPECT_GT(statements, 1);
    EXPECT_EQ(contents()["local_patients"].size(), 2u) << "saved once, by the run that did not fail";

    expectEveryFailureChangesNothing(
        [&] {
            runTask(patients.updatePatient(patientId, Json {{"full_name", "Asha R. Rao"}}));
        },
        "a patient's change");
}

TEST_F(OfflineSaveFaults, AResultEntryIsSavedWholeOrNotAtAll)
{
    expectEveryFailureChangesNothing(
        [&] { runTask(reports.saveResultEntry(patientId, results(3, "first"), std::nullopt, QStringLiteral("CBC"))); },
        "a new result entry");
    expectEveryFailureChangesNothing(
        [&] { runTask(reports.saveResultEntry(patientId, results(2, "again"), std::nullopt, QStringLiteral("CBC"))); },
        "a result entry saved again");
    const Json saved = contents()["local_report_results"];
    ASSERT_EQ(saved.size(), 2u);
    for (const Json &row : saved)
        EXPECT_EQ(row["result_value"], "again");
}

TEST_F(OfflineSaveFaults, AnInvoiceAndItsPaymentAreSavedWholeOrNotAtAll)
{
    QString invoiceId;
    expectEveryFailureChangesNothing(
        [&] {
            invoiceId = QString::fromStdString(
                runTask(billing.syncInvoiceItems(lines(3, "Old "), patientId))["id"].get<std::string>());
        },
        "a new invoice");
    expectEveryFailureChangesNothing(
        [&] { runTask(billing.syncInvoiceItems(lines(2, "New "), patientId)); }, "an invoice's lines replaced");
    expectEveryFailureChangesNothing(
        [&] { runTask(billing.insertPayment(invoiceId, QStringLiteral("Cash"), std::nullopt, 150.0)); }, "a payment");
    const Json after = contents();
    EXPECT_EQ(after["local_invoices"].size(), 1u);
    EXPECT_EQ(after["local_invoice_items"].size(), 2u);
    EXPECT_EQ(after["local_payments"].size(), 1u);
}

TEST_F(OfflineSaveFaults, AnOutboxItemIsQueuedWholeOrNotAtAll)
{
    const Json before = contents()["sync_outbox"];
    expectEveryFailureChangesNothing(
        [&] {
            const SyncEnqueueResult queued = runTask(SyncOutbox::enqueue(QString::fromLatin1(SyncChannels::kAudit),
                QStringLiteral("e1"), QStringLiteral("audit_event"), SyncOp::event, kOwner, Json {{"n", 1}}));
            ASSERT_EQ(queued, SyncEnqueueResult::queued);
        },
        "an outbox item");
    EXPECT_EQ(contents()["sync_outbox"].size(), before.size() + 1);
}

} // namespace offline_save_faults_test
