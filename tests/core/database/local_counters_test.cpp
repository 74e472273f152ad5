#include "core/database/local_counters.h"
#include "core/database/local_id_generator.h"

#include "database_test_support.h"

#include <QRegularExpression>

#include <set>

using namespace quorvel;
using namespace quorvel::test;

using LocalCountersTest = LocalDatabaseTest;

TEST_F(LocalCountersTest, CountersStartAtOneAndCountIndependently)
{
    LocalCounters counters;
    EXPECT_EQ(runTask(counters.nextValue(LocalCounters::kPatientNumber)), 1);
    auto db = openShared();
    EXPECT_EQ(db->queryValue(QStringLiteral("select next_value from local_counters where name = 'patient_number'")),
        SqlValue(2));
    EXPECT_EQ(runTask(counters.nextValue(LocalCounters::kPatientNumber)), 2);
    EXPECT_EQ(runTask(counters.nextValue(LocalCounters::kInvoiceNumber)), 1);
    EXPECT_EQ(runTask(counters.nextValue(LocalCounters::kPatientNumber)), 3);
    EXPECT_EQ(runTask(counters.nextValue(LocalCounters::kInvoiceNumber)), 2);
}

TEST_F(LocalCountersTest, InterleavedCallersGetStrictlyIncreasingNumbers)
{
    LocalCounters counters;
    // All start before the database is open, so they wait on one open and then interleave.
    std::vector<QCoro::Task<qint64>> tasks;
    for (int i = 0; i < 20; ++i)
        tasks.push_back(counters.nextValue(i % 2 ? LocalCounters::kInvoiceNumber : LocalCounters::kPatientNumber));
    std::vector<qint64> patients;
    std::vector<qint64> invoices;
    for (int i = 0; i < 20; ++i)
        (i % 2 ? invoices : patients).push_back(runTask(std::move(tasks[size_t(i)])));
    const std::vector<qint64> expected {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(patients, expected);
    EXPECT_EQ(invoices, expected);
}

TEST_F(LocalCountersTest, ANumberIsNeverReusedAfterTheCallersTransactionRolledBack)
{
    LocalCounters counters;
    auto db = openShared();
    const qint64 first = runTask(counters.nextValue(LocalCounters::kPatientNumber));
    EXPECT_THROW(db->transaction([&](SqlTransaction &txn) {
        txn.execute(QStringLiteral("insert into local_patients (id, owner_id, patient_number, full_name, age, gender, "
                                   "created_at) values ('p', 'o', ?, 'P', 30, 'Male', 't')"),
            {first});
        throw std::runtime_error("saving the patient failed");
    }),
        std::runtime_error);
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from local_patients")), SqlValue(0));
    EXPECT_EQ(runTask(counters.nextValue(LocalCounters::kPatientNumber)), first + 1) << "the gap stays";
}

TEST_F(LocalCountersTest, ACounterThatHoldsNoNumberFailsInsteadOfHandingOutNonsense)
{
    LocalCounters counters;
    auto db = openShared();
    db->execute(QStringLiteral("insert into local_counters (name, next_value) values ('patient_number', 'seven')"));
    EXPECT_THROW(runTask(counters.nextValue(LocalCounters::kPatientNumber)), std::runtime_error);
    EXPECT_EQ(
        db->queryValue(QStringLiteral("select next_value from local_counters")), SqlValue(QStringLiteral("seven")));
}

TEST_F(LocalCountersTest, FailureToOpenTheDatabaseReachesTheCaller)
{
    LocalDatabase::setTestHooks({[]() -> QCoro::Task<> {
                                     throw std::runtime_error("no disk");
                                     co_return;
                                 },
        {}, {}});
    LocalCounters counters;
    EXPECT_THROW(runTask(counters.nextValue(LocalCounters::kPatientNumber)), LocalDatabaseError);
}

TEST(LocalIdGeneratorTest, IdentifiersAreLowerCaseVersion4UuidsThatDoNotRepeat)
{
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    std::set<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString id = LocalIdGenerator::generate();
        ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        EXPECT_EQ(id.at(14), QLatin1Char('4'));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST_F(LocalCountersTest, TheContainersCountersUseTheContainersDatabase)
{
    struct BrokenDatabase : LocalDatabaseAccess
    {
        QCoro::Task<std::shared_ptr<SqliteDatabase>> open() override
        {
            throw LocalDatabaseError("the test's database is unavailable");
            co_return std::shared_ptr<SqliteDatabase>();
        }
    };
    AppContainer broken;
    broken.overrideWithValue<LocalDatabaseAccess>(localDatabaseProvider, std::make_shared<BrokenDatabase>());
    EXPECT_THROW(
        runTask(broken.read(localCountersProvider)->nextValue(QStringLiteral("patient_number"))), LocalDatabaseError);

    AppContainer real;
    EXPECT_EQ(runTask(real.read(localCountersProvider)->nextValue(QStringLiteral("patient_number"))), 1);
    EXPECT_EQ(runTask(LocalCounters().nextValue(QStringLiteral("patient_number"))), 2) << "one shared database";
}
