// The list controllers of the test catalogue and the stock: the list they hold after each change,
// the audit entries they write, and what a failure leaves behind.

#include "catalogue_test_support.h"
#include "core/async/completion.h"
#include "core/auth/data_mode.h"
#include "features/full_body/presentation/full_body_providers.h"
#include "features/report_templates/presentation/report_templates_providers.h"
#include "features/stock/presentation/stock_providers.h"
#include "features/tests/presentation/tests_providers.h"
#include "support/fake_catalogue_repositories.h"
#include "support/recording_audit.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace catalogue_controllers_test {

using namespace quorvel;
using quorvel::test::namesOf;

namespace {

using FakeTests = test::FakeTestRepository;
using FakeStock = test::FakeStockRepository;

class FakeBundles : public FullBodyTemplateRepository
{
public:
    QCoro::Task<QList<FullBodyTemplate>> getTemplates() override { co_return QList<FullBodyTemplate> {}; }
    QCoro::Task<FullBodyTemplate> createTemplate(FullBodyTemplateFormData data) override
    {
        co_return FullBodyTemplate {QStringLiteral("b-") + data.name, data.name, data.testNames};
    }
    QCoro::Task<FullBodyTemplate> updateTemplate(QString id, FullBodyTemplateFormData data) override
    {
        co_return FullBodyTemplate {id, data.name, data.testNames};
    }
    QCoro::Task<> deleteTemplate(QString) override { co_return; }
};

class FakeTemplates : public ReportTemplateRepository
{
public:
    QCoro::Task<QList<ReportTemplate>> getTemplates() override
    {
        ++loads;
        co_return stored;
    }
    QCoro::Task<ReportTemplate> createTemplate(ReportTemplateFormData data) override
    {
        co_return ReportTemplate {QStringLiteral("r-") + data.name, data.name};
    }
    QCoro::Task<ReportTemplate> updateTemplate(QString id, ReportTemplateFormData data) override
    {
        co_return ReportTemplate {id, data.name};
    }
    QCoro::Task<> deleteTemplate(QString) override { co_return; }
    QCoro::Task<ReportTemplate> setDefaultTemplate(QString id) override
    {
        ReportTemplate t {id, QStringLiteral("Activated")};
        t.isDefault = true;
        co_return t;
    }

    QList<ReportTemplate> stored;
    int loads = 0;
};

TestFormData named(const char *name)
{
    TestFormData data;
    data.name = QString::fromUtf8(name);
    return data;
}

class CatalogueControllersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        container.overrideWithValue<TestRepository>(testRepositoryProvider, tests);
        container.overrideWithValue<StockRepository>(stockRepositoryProvider, stock);
        container.overrideWithValue<FullBodyTemplateRepository>(fullBodyTemplateRepositoryProvider, bundles);
        container.overrideWithValue<ReportTemplateRepository>(reportTemplateRepositoryProvider, templates);
        test::recordAuditInto(container, audit);
    }

    std::shared_ptr<TestsController> loadedTests()
    {
        auto controller = watch.get();
        EXPECT_TRUE(test::processEventsUntil([&] { return !controller->state().isLoading(); }));
        return controller;
    }

    QStringList auditDescriptions() const
    {
        QStringList out;
        for (const AuditAction &action : audit->actions)
            out << action.action + QStringLiteral(": ") + action.description;
        return out;
    }

    AppContainer container;
    std::shared_ptr<FakeTests> tests = std::make_shared<FakeTests>();
    std::shared_ptr<FakeStock> stock = std::make_shared<FakeStock>();
    std::shared_ptr<FakeBundles> bundles = std::make_shared<FakeBundles>();
    std::shared_ptr<FakeTemplates> templates = std::make_shared<FakeTemplates>();
    std::shared_ptr<test::RecordingAuditRepository> audit = std::make_shared<test::RecordingAuditRepository>();
    ProviderWatch<TestsController> watch {container, testsControllerProvider};
};

} // namespace

TEST_F(CatalogueControllersTest, ChangesEditTheListInPlaceAndAreRecorded)
{
    tests->stored
        = {LabTest {QStringLiteral("a"), QStringLiteral("LFT")}, LabTest {QStringLiteral("b"), QStringLiteral("RFT")}};
    auto controller = loadedTests();
    EXPECT_EQ(namesOf(controller->state().value()), (QStringList {"LFT", "RFT"}));

    test::runTask(controller->addTest(named("CBC")));
    test::runTask(controller->updateTest(QStringLiteral("b"), named("Kidney Panel")));
    // A test the catalogue holds but the loaded list does not (added on another PC).
    tests->stored.append(LabTest {QStringLiteral("gone"), QStringLiteral("Ghost")});
    test::runTask(controller->updateTest(QStringLiteral("gone"), named("Ghost")));
    test::runTask(controller->deleteTest(QStringLiteral("a")));
    test::runTask(controller->deleteTest(QStringLiteral("never-listed")));
    EXPECT_EQ(namesOf(controller->state().value()), (QStringList {"CBC", "Kidney Panel"}))
        << "added first, updated in place, an unknown update adds nothing";
    ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 5; }));
    EXPECT_EQ(auditDescriptions(),
        (QStringList {"test.created: Added test CBC", "test.updated: Updated test Kidney Panel",
            "test.updated: Updated test Ghost", "test.deleted: Deleted test LFT", "test.deleted: Deleted a test"}));
    EXPECT_EQ(audit->actions[0].entityId, QStringLiteral("id-1"));
    EXPECT_EQ(audit->actions[0].entityType, QStringLiteral("test"));
}

TEST_F(CatalogueControllersTest, AFailedChangeLeavesTheListAndTheLogAlone)
{
    tests->stored = {LabTest {QStringLiteral("a"), QStringLiteral("LFT")}};
    auto controller = loadedTests();
    tests->fail = true;
    const struct
    {
        const char *what;
        std::function<QCoro::Task<>()> change;
        QString sentence;
    } cases[] = {
        {"add", [&] { return controller->addTest(named("CBC")); }, test_failure::kAdd},
        {"update", [&] { return controller->updateTest(QStringLiteral("a"), named("X")); }, test_failure::kUpdate},
        {"delete", [&] { return controller->deleteTest(QStringLiteral("a")); }, test_failure::kDelete},
    };
    for (const auto &c : cases) {
        try {
            test::runTask(c.change());
            ADD_FAILURE() << c.what << " did not fail";
        } catch (const TestFailure &failure) {
            EXPECT_EQ(failure.message(), c.sentence) << c.what;
        }
        EXPECT_EQ(namesOf(controller->state().value()), QStringList {"LFT"}) << c.what;
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(audit->actions.isEmpty());
}

TEST_F(CatalogueControllersTest, AddingAfterAFailedLoadShowsOnlyTheNewTest)
{
    tests->failLoad = true;
    auto controller = loadedTests();
    ASSERT_TRUE(controller->state().hasError());
    test::runTask(controller->addTest(named("CBC")));
    EXPECT_EQ(namesOf(controller->state().value()), QStringList {"CBC"});
}

TEST_F(CatalogueControllersTest, ADeleteThatWaitsDoesNotDropWhatWasAddedMeanwhile)
{
    tests->stored = {LabTest {QStringLiteral("a"), QStringLiteral("LFT")}};
    auto controller = loadedTests();
    tests->deleteGate = Completion<void>();
    QCoro::Task<> deleting = controller->deleteTest(QStringLiteral("a"));
    test::runTask(controller->addTest(named("CBC")));
    tests->deleteGate->setValue();
    test::runTask(std::move(deleting));
    EXPECT_EQ(namesOf(controller->state().value()), QStringList {"CBC"});

    // The stock list likewise, and it sorts by name without regard to case after an add.
    stock->stored = {StockItem {QStringLiteral("s1"), QStringLiteral("Banana")},
        StockItem {QStringLiteral("s2"), QStringLiteral("apple")}};
    ProviderWatch<StockController> stockWatch(container, stockControllerProvider);
    auto items = stockWatch.get();
    ASSERT_TRUE(test::processEventsUntil([&] { return items->state().hasValue() && !items->state().isLoading(); }));
    stock->deleteGate = Completion<void>();
    QCoro::Task<> deletingBanana = items->deleteStockItem(QStringLiteral("s1"));
    StockItemFormData cherry;
    cherry.itemName = QStringLiteral("cherry");
    test::runTask(items->addStockItem(cherry));
    stock->deleteGate->setValue();
    test::runTask(std::move(deletingBanana));
    QStringList names;
    for (const StockItem &item : items->state().value())
        names << item.itemName;
    EXPECT_EQ(names, (QStringList {"apple", "cherry"}));
}

TEST_F(CatalogueControllersTest, ANewSessionLoadsAFreshList)
{
    tests->stored = {LabTest {QStringLiteral("a"), QStringLiteral("LFT")}};
    auto before = loadedTests();
    tests->stored = {LabTest {QStringLiteral("b"), QStringLiteral("Offline Lab Test")}};
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    auto after = loadedTests();
    EXPECT_NE(before, after);
    EXPECT_EQ(namesOf(after->state().value()), QStringList {"Offline Lab Test"});
    container.read(activeDataModeProvider)->setMode(DataMode::online);
}

TEST_F(CatalogueControllersTest, BundlesAreRecordedWithTheirQuotedNameAndCount)
{
    ProviderWatch<FullBodyTemplatesController> bundleWatch(container, fullBodyTemplatesControllerProvider);
    auto controller = bundleWatch.get();
    ASSERT_TRUE(test::processEventsUntil([&] { return controller->state().hasValue(); }));
    test::runTask(controller->createTemplate(FullBodyTemplateFormData {QStringLiteral("Single"), {"ESR"}}));
    // A name with a place marker of its own is recorded as typed.
    test::runTask(controller->createTemplate(FullBodyTemplateFormData {QStringLiteral("Panel %1"), {"CBC", "LFT"}}));
    test::runTask(controller->updateTemplate(
        QStringLiteral("b-Single"), FullBodyTemplateFormData {QStringLiteral("One"), {"ESR"}}));
    test::runTask(controller->deleteTemplate(QStringLiteral("b-Panel %1")));
    test::runTask(controller->deleteTemplate(QStringLiteral("unknown")));
    ASSERT_EQ(controller->state().value().size(), 1);
    EXPECT_EQ(controller->state().value()[0].name, QStringLiteral("One"));
    ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 5; }));
    EXPECT_EQ(auditDescriptions(),
        (QStringList {"full_body_template.created: Created Full Body Test \"Single\" (1 tests)",
            "full_body_template.created: Created Full Body Test \"Panel %1\" (2 tests)",
            "full_body_template.updated: Updated Full Body Test \"One\" (1 tests)",
            "full_body_template.deleted: Deleted Full Body Test \"Panel %1\"",
            "full_body_template.deleted: Deleted a Full Body Test"}));
}

TEST_F(CatalogueControllersTest, ActivatingATemplateClearsTheOtherFlagsInTheListAndReportsAskForTheActiveOne)
{
    ReportTemplate older {QStringLiteral("a"), QStringLiteral("Classic")};
    older.isDefault = true;
    ReportTemplate newer {QStringLiteral("b"), QStringLiteral("Modern")};
    newer.isDefault = true; // two flagged rows, copied in from elsewhere
    ReportTemplate plain {QStringLiteral("c"), QStringLiteral("Plain")};
    templates->stored = {newer, older, plain};

    // A report asks while nothing holds the list: it is loaded for the request.
    auto active = container.read(activeReportTemplateProvider);
    const std::optional<ReportTemplate> first = test::runTask(active->get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, QStringLiteral("Modern")) << "the first flagged one in list order";
    EXPECT_EQ(templates->loads, 1);

    ProviderWatch<ReportTemplatesController> screen(container, reportTemplatesControllerProvider);
    auto controller = screen.get();
    test::runTask(controller->setDefaultTemplate(QStringLiteral("c")));
    QList<bool> flags;
    for (const ReportTemplate &t : controller->state().value())
        flags << t.isDefault;
    EXPECT_EQ(flags, (QList<bool> {false, false, true}));
    EXPECT_EQ(controller->state().value()[2].name, QStringLiteral("Activated")) << "the returned row";
    EXPECT_EQ(active->current()->id, QStringLiteral("c"));

    test::runTask(controller->deleteTemplate(QStringLiteral("zzz")));
    const ReportTemplate created
        = test::runTask(controller->createTemplate(ReportTemplateFormData {QStringLiteral("New")}));
    EXPECT_FALSE(created.isDefault);
    ASSERT_TRUE(test::processEventsUntil([&] { return audit->actions.size() == 3; }));
    EXPECT_EQ(auditDescriptions(),
        (QStringList {"report_template.activated: Set \"Activated\" as the active report template",
            "report_template.deleted: Deleted a report template",
            "report_template.created: Created report template \"New\""}));
}

} // namespace catalogue_controllers_test
