// The reports' providers: the data source of the present mode (and only that one is built), and
// the list and its grouping by patient as screens watch them, through reloads and failures.

#include "core/auth/data_mode.h"
#include "features/reports/domain/report_repository.h"
#include "features/reports/presentation/reports_providers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

Json listRow(const char *id, const char *patientId, const char *patient, const char *testName)
{
    return Json {{"id", id}, {"patient_id", patientId}, {"test_name", testName}, {"status", "Completed"},
        {"created_at", "2025-01-05T15:07:00.000Z"},
        {"patient", {{"full_name", patient}, {"patient_number", 7}, {"created_at", "2025-01-05T15:07:00.000Z"}}}};
}

// The local store's rows, never touching a database; `fail` makes the list fail.
class FakeLocalSource : public ReportLocalDataSource
{
public:
    FakeLocalSource()
        : ReportLocalDataSource(QStringLiteral("owner-a"), std::make_shared<LocalDatabaseAccess>(), nullptr)
    { }
    QCoro::Task<QList<Json>> fetchReports() override
    {
        ++loads;
        if (fail)
            throw std::runtime_error("disk I/O error");
        QList<Json> out = rows; // co_return of a member would move it out
        co_return out;
    }
    QCoro::Task<QList<LabReport>> fetchReportEntries() override
    {
        QCoro::Task<QList<Json>> fetching = fetchReports();
        const QList<Json> listed = co_await std::move(fetching);
        QList<LabReport> entries;
        for (const Json &row : listed)
            entries.append(report_rows::reportFromListRow(row));
        co_return entries;
    }
    QCoro::Task<PageOf<PatientReportGroup>> fetchReportGroupPage(std::optional<KeyCursor> after, int limit) override
    {
        QCoro::Task<QList<LabReport>> fetching = fetchReportEntries();
        const QList<LabReport> entries = co_await std::move(fetching);
        co_return pageOfWholeList(groupReportsByPatient(entries), after, limit,
            [](const PatientReportGroup &group) { return group.createdAt.toString(Qt::ISODateWithMs); });
    }

    int loads = 0;
    bool fail = false;
    QList<Json> rows {listRow("r1", "p1", "Asha Rao", "CBC")};
};

class FakeRemoteSource : public ReportRemoteDataSource
{
public:
    FakeRemoteSource()
        : ReportRemoteDataSource(nullptr)
    { }
    QCoro::Task<QList<Json>> fetchReports() override
    {
        co_return QList<Json> {listRow("r9", "p9", "Ben Okafor", "TSH")};
    }
};

class ReportsProvidersTest : public test::AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        container.overrideWith<ReportLocalDataSource>(reportLocalDataSourceProvider, [this](AppContainer &) {
            ++localBuilds;
            return local;
        });
        container.overrideWithValue<ReportRemoteDataSource>(
            reportRemoteDataSourceProvider, std::make_shared<FakeRemoteSource>());
    }

    void setMode(DataMode mode) { container.read(activeDataModeProvider)->setMode(mode); }
    QStringList listedTests()
    {
        QCoro::Task<QList<LabReport>> reading = (*container.read(getReportsUseCaseProvider))();
        QStringList out;
        for (const LabReport &report : test::runTask(std::move(reading)))
            out << report.testName;
        return out;
    }
    template<typename T>
    void settle(const std::shared_ptr<T> &notifier)
    {
        EXPECT_TRUE(test::processEventsUntil([&] { return !notifier->state().isLoading(); }));
    }

    AppContainer container;
    std::shared_ptr<FakeLocalSource> local = std::make_shared<FakeLocalSource>();
    int localBuilds = 0;
};

} // namespace

TEST_F(ReportsProvidersTest, TheRepositoryFollowsTheModeAndBuildsOnlyItsOwnSource)
{
    setMode(DataMode::online);
    EXPECT_EQ(listedTests(), QStringList {QStringLiteral("TSH")});
    EXPECT_EQ(localBuilds, 0) << "online never builds the local data source";

    setMode(DataMode::offline);
    EXPECT_EQ(listedTests(), QStringList {QStringLiteral("CBC")});
    setMode(DataMode::online);
    EXPECT_EQ(listedTests(), QStringList {QStringLiteral("TSH")});
}

TEST_F(ReportsProvidersTest, TheGroupsAreReadAfreshWhenTheReportsChangeAndTellTheirFailure)
{
    setMode(DataMode::offline);
    local->rows.append(listRow("r2", "p1", "Asha Rao", "ESR"));
    local->rows.append(listRow("r3", "p2", "Chen Li", "TSH"));
    ProviderWatch<ReportGroupsController> watch {container, reportGroupsProvider};
    auto grouped = watch.get();
    settle(grouped);
    ASSERT_TRUE(grouped->state().hasValue());
    const QList<PatientReportGroup> groups = grouped->state().value();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].testNamesSummary(), QStringLiteral("CBC + ESR"));
    EXPECT_EQ(groups[1].fullName, QStringLiteral("Chen Li"));
    EXPECT_FALSE(container.isBuilt(reportsProvider)) << "the whole list is not read for the groups";

    // A save says the reports changed: the groups are read afresh.
    local->rows.removeLast();
    reportsChanged(container);
    settle(grouped);
    EXPECT_EQ(local->loads, 2);
    ASSERT_TRUE(grouped->state().hasValue());
    EXPECT_EQ(grouped->state().value().size(), 1);

    local->fail = true;
    reportsChanged(container);
    settle(grouped);
    EXPECT_TRUE(grouped->state().hasError());
    EXPECT_EQ(grouped->state().errorMessage(), QStringLiteral("Unable to load reports right now. Please try again."));
}

TEST_F(ReportsProvidersTest, TheListIsHeldBetweenVisitsAndEachVisitReadsItAfresh)
{
    setMode(DataMode::offline);
    {
        ProviderWatch<ReportsNotifier> first {container, reportsProvider};
        settle(first.get());
        EXPECT_EQ(local->loads, 1);
    }
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(container.isBuilt(reportsProvider)) << "a big lab's list is not thrown away between visits";
    // Another PC's report: the next visit shows what is held at once, and then the list read afresh.
    local->rows.append(listRow("r2", "p2", "Chen Li", "TSH"));
    ProviderWatch<ReportsNotifier> second {container, reportsProvider};
    QList<std::pair<bool, qsizetype>> shown; // loading, and how many reports are on show
    QObject listening; // goes before `shown`
    QObject::connect(second.get().get(), &StateNotifier::changed, &listening, [&] {
        const auto &state = second.get()->state();
        shown.append({state.isLoading(), state.hasValue() ? state.value().size() : -1});
    });
    second.get()->visit();
    settle(second.get());
    EXPECT_EQ(shown, (QList<std::pair<bool, qsizetype>> {{true, 1}, {false, 2}})) << "what is held stays on show";
    EXPECT_EQ(local->loads, 2);
    EXPECT_EQ(second.get()->state().value().size(), 2);
    // Another session (here: the mode) reads its own list.
    setMode(DataMode::online);
    setMode(DataMode::offline);
    ProviderWatch<ReportsNotifier> third {container, reportsProvider};
    settle(third.get());
    EXPECT_EQ(local->loads, 3);
}
