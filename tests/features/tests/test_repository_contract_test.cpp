// One contract for the test catalogue and the stock list in both data modes: offline against a
// temporary local database, online against a real quorvel-backend. The screens' in-memory fakes
// answer to the cases an in-memory store can honour.

#include "catalogue_test_support.h"
#include "core/database/database_test_support.h"
#include "features/full_body/data/full_body_template_data.h"
#include "features/report_templates/data/report_template_data.h"
#include "features/report_templates/domain/report_settings.h"
#include "features/stock/data/stock_repository_impl.h"
#include "features/tests/data/test_repository_impl.h"
#include "support/contract_modes.h"
#include "support/fake_catalogue_repositories.h"
#include "support/fake_full_body_repository.h"
#include "support/fake_http_transport.h"
#include "support/fake_report_templates.h"
#include "support/test_backend.h"

namespace test_repository_contract_test {

using namespace quorvel;
using quorvel::test::namesOf;
using namespace std::chrono_literals;

namespace {

using Mode = test::ContractMode;

// Cases the in-memory fakes are excused from, each with its reason; fakeCannotRun checks this list
// to decide whether the current case is skipped in fake mode.
const test::FakeExclusions kFakeCannot {
    {"ActivationClearsEveryFlagThatReadsAsActive", "reads flags as the local database may hold them"},
};

// Builds a TestParameter from a name and up to four optional texts: unit, normal range, then the
// two further ranges.
TestParameter parameter(const char *name, std::optional<QString> unit = std::nullopt,
    std::optional<QString> normal = std::nullopt, std::optional<QString> male = std::nullopt,
    std::optional<QString> female = std::nullopt)
{
    return TestParameter {QString::fromUtf8(name), std::move(unit), std::move(normal), std::move(male), std::move(female)};
}

// A minimal save with only the name and the parameters set; every other field keeps TestFormData's
// defaults, so no stock link is requested.
TestFormData form(const char *name, QList<TestParameter> parameters = {})
{
    TestFormData data;
    data.name = QString::fromUtf8(name);
    data.parameters = std::move(parameters);
    return data;
}

// Runs the work and returns the message of whichever of the four repository failure types it
// throws, so cases can compare the user-facing sentence in every mode. Any other exception
// propagates. Finishing normally yields "(no failure)", which the cases use to assert that a call
// did fail.
QString failureOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const TestFailure &failure) {
        return failure.message();
    } catch (const StockFailure &failure) {
        return failure.message();
    } catch (const FullBodyTemplateFailure &failure) {
        return failure.message();
    } catch (const ReportTemplateFailure &failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

// Every contract case runs once per mode. Each mode builds a second owner's repository of each
// kind, so the same calls can check that one lab cannot see or change another's data.
class CatalogueContract : public test::LocalDatabaseTest, public ::testing::WithParamInterface<Mode>
{
protected:
    void SetUp() override
    {
        // The local database fixture is prepared first in every mode, fake and online included.
        LocalDatabaseTest::SetUp();
        // Fake mode: each repository is a fresh in-memory fake, so the two labs are separated only
        // by being separate objects.
        if (GetParam() == Mode::fake) {
            if (const auto reason = test::fakeCannotRun(kFakeCannot))
                GTEST_SKIP() << *reason;
            tests = std::make_shared<test::FakeTestRepository>();
            otherLabTests = std::make_shared<test::FakeTestRepository>();
            stock = std::make_shared<test::FakeStockRepository>();
            otherLabStock = std::make_shared<test::FakeStockRepository>();
            bundles = std::make_shared<test::FakeFullBodyRepository>();
            otherLabBundles = std::make_shared<test::FakeFullBodyRepository>();
            templates = std::make_shared<test::FakeReportTemplates>();
            otherLabTemplates = std::make_shared<test::FakeReportTemplates>();
            return;
        }
        if (GetParam() == Mode::offline) {
            // Offline, all eight repositories share this one database and the fake clock. They
            // differ only by the owner string, so lab separation must come from the owner recorded
            // in the shared tables.
            auto database = std::make_shared<LocalDatabaseAccess>();
            tests = std::make_shared<TestLocalRepositoryImpl>(
                std::make_shared<TestLocalDataSource>(QStringLiteral("owner-a"), database, clock));
            otherLabTests = std::make_shared<TestLocalRepositoryImpl>(
                std::make_shared<TestLocalDataSource>(QStringLiteral("owner-b"), database, clock));
            stock = std::make_shared<StockLocalRepositoryImpl>(
                std::make_shared<StockLocalDataSource>(QStringLiteral("owner-a"), database, clock));
            otherLabStock = std::make_shared<StockLocalRepositoryImpl>(
                std::make_shared<StockLocalDataSource>(QStringLiteral("owner-b"), database, clock));
            // The bool passed to the full-body and report-template repositories is false in
            // offline mode and true in online mode.
            bundles = std::make_shared<FullBodyTemplateLocalRepositoryImpl>(
                std::make_shared<FullBodyTemplateLocalDataSource>(QStringLiteral("owner-a"), database, clock), false);
            otherLabBundles = std::make_shared<FullBodyTemplateLocalRepositoryImpl>(
                std::make_shared<FullBodyTemplateLocalDataSource>(QStringLiteral("owner-b"), database, clock), false);
            templates = std::make_shared<ReportTemplateLocalRepositoryImpl>(
                std::make_shared<ReportTemplateLocalDataSource>(QStringLiteral("owner-a"), database, clock), false);
            otherLabTemplates = std::make_shared<ReportTemplateLocalRepositoryImpl>(
                std::make_shared<ReportTemplateLocalDataSource>(QStringLiteral("owner-b"), database, clock), false);
            return;
        }
#ifdef QUORVEL_WITH_BACKEND
        // Online, two fresh backend users each get a signed-in client, and each lab's four
        // repositories use only that lab's client.
        auto *backend = &backend::testing::BackendFixture::instance();
        const auto first = backend->createUser("Contract Lab A");
        const auto second = backend->createUser("Contract Lab B");
        auto a = test::signedInClient(*backend, first);
        auto b = test::signedInClient(*backend, second);
        tests = std::make_shared<TestRepositoryImpl>(std::make_shared<TestRemoteDataSource>(a));
        otherLabTests = std::make_shared<TestRepositoryImpl>(std::make_shared<TestRemoteDataSource>(b));
        stock = std::make_shared<StockRepositoryImpl>(std::make_shared<StockRemoteDataSource>(a));
        otherLabStock = std::make_shared<StockRepositoryImpl>(std::make_shared<StockRemoteDataSource>(b));
        bundles = std::make_shared<FullBodyTemplateRepositoryImpl>(std::make_shared<FullBodyTemplateRemoteDataSource>(a), true);
        otherLabBundles
            = std::make_shared<FullBodyTemplateRepositoryImpl>(std::make_shared<FullBodyTemplateRemoteDataSource>(b), true);
        templates = std::make_shared<ReportTemplateRepositoryImpl>(std::make_shared<ReportTemplateRemoteDataSource>(a), true);
        otherLabTemplates
            = std::make_shared<ReportTemplateRepositoryImpl>(std::make_shared<ReportTemplateRemoteDataSource>(b), true);
#else
        // Built without the backend, online cases are skipped rather than failing.
        GTEST_SKIP() << "built without the backend";
#endif
    }

    bool online() const { return GetParam() == Mode::online; }
    bool offline() const
    {
        return GetParam() == Mode::offline;
    }
    // Offline times come from the fake clock; online from the backend and the client's clock.
    void later() { online() ? QThread::msleep(5) : clock.advance(1s); }

    // Runs each task to completion and returns its result; both helpers work on the first lab's
    // test repository only.
    LabTest add(TestFormData data) { return test::runTask(tests->addTest(std::move(data))); }
    QList<LabTest> all() { return test::runTask(tests->getTests()); }

    // Moves only when later() advances it, giving offline saves distinct times.
    test::FakeClock clock;
    std::shared_ptr<TestRepository> tests;
    std::shared_ptr<TestRepository> otherLabTests;
    std::shared_ptr<StockRepository> stock;
    std::shared_ptr<StockRepository> otherLabStock;
    std::shared_ptr<FullBodyTemplateRepository> bundles;
    std::shared_ptr<FullBodyTemplateRepository> otherLabBundles;
    std::shared_ptr<ReportTemplateRepository> templates;
    std::shared_ptr<ReportTemplateRepository> otherLabTemplates;
};

} // namespace

// Round-trips every field of a test, including one that is inactive, and checks that parameters
// come back in the entered order.
TEST_P(CatalogueContract, ATestIsStoredWithItsParametersInTheOrderEntered)
{
    // Enough rows that an unordered read would show it.
    QList<TestParameter> parameters;
    // Names are zero-padded "P00" to "P12", and row 1 is then renamed "Hemoglobin". The entered
    // order is therefore not alphabetical, and a read sorted by name would fail the comparison.
    for (int i = 0; i < 13; ++i)
        parameters << parameter(qPrintable(QStringLiteral("P%1").arg(i, 2, 10, QChar('0'))), QStringLiteral("g/dL"),
            QStringLiteral("%1-%2").arg(i).arg(i + 10));
    parameters[1] = parameter("Hemoglobin", QStringLiteral("g/dL"), QStringLiteral("12-17"), QStringLiteral("13.5-17.5"),
        QStringLiteral("12.0-15.5"));
    TestFormData data = form("Complete Blood Count", parameters);
    data.shortName = QStringLiteral("CBC");
    data.price = 350.5;
    data.sampleType = QStringLiteral("Blood");
    data.isActive = false;

    // The returned test must already carry its new id and every stored field, so callers need not
    // reload it.
    const LabTest stored = add(data);
    EXPECT_FALSE(stored.id.isEmpty());
    EXPECT_EQ(stored.name, QStringLiteral("Complete Blood Count"));
    EXPECT_EQ(stored.shortName, QStringLiteral("CBC"));
    EXPECT_EQ(stored.price, 350.5);
    EXPECT_EQ(stored.sampleType, QStringLiteral("Blood"));
    EXPECT_FALSE(stored.isActive);
    EXPECT_EQ(stored.parameters, parameters);
    EXPECT_FALSE(stored.stockLinkUnknown);

    const QList<LabTest> loaded = all();
    ASSERT_EQ(loaded.size(), 1);
    // Loading gives a test equal to the one add returned, field by field.
    EXPECT_EQ(loaded[0], stored);

    // A test without parameters, and blank optional values.
    const LabTest bare = add(form("Blood Group"));
    EXPECT_TRUE(bare.parameters.isEmpty());
    EXPECT_EQ(bare.price, std::nullopt);
    EXPECT_EQ(bare.shortName, std::nullopt);
    // form() never sets isActive, so this is TestFormData's default.
    EXPECT_TRUE(bare.isActive);
}

// later() between saves gives each one a distinct time, so the newest-first order is decidable.
// After the update, "Lipid Profile" moves to the front, so tests are ordered by last change, not
// by creation.
TEST_P(CatalogueContract, TheNewestChangeComesFirstAndAnUpdateReplacesEveryParameter)
{
    const LabTest first = add(form("Lipid Profile", {parameter("Cholesterol"), parameter("HDL"), parameter("LDL")}));
    later();
    add(form("Thyroid Profile"));
    later();
    add(form("Urine Routine"));
    EXPECT_EQ(namesOf(all()), (QStringList {"Urine Routine", "Thyroid Profile", "Lipid Profile"}));

    later();
    TestFormData changed = form("Lipid Profile (Fasting)", {parameter("Triglycerides", QStringLiteral("mg/dL"), QStringLiteral("<150")),
                                                             parameter("Cholesterol", QStringLiteral("mg/dL"), QStringLiteral("<200"))});
    // The update replaces all three old parameters with two new ones in a different order; none of
    // the old rows may survive.
    const LabTest updated = test::runTask(tests->updateTest(first.id, changed));
    EXPECT_EQ(updated.id, first.id);
    EXPECT_EQ(updated.name, QStringLiteral("Lipid Profile (Fasting)"));
    EXPECT_EQ(updated.parameters, changed.parameters) << "the old rows are gone, the new ones in their order";
    EXPECT_EQ(namesOf(all()), (QStringList {"Lipid Profile (Fasting)", "Urine Routine", "Thyroid Profile"}));
}

TEST_P(CatalogueContract, DeletingRemovesTheTestWithItsParametersAndAMissingIdIsNoError)
{
    const LabTest test = add(form("ESR", {parameter("ESR (Westergren)", QStringLiteral("mm/hr"))}));
    test::runTask(tests->deleteTest(test.id));
    EXPECT_TRUE(all().isEmpty());
    // Deleting an id that no longer exists completes without a failure.
    EXPECT_NO_THROW(test::runTask(tests->deleteTest(test.id)));
    if (offline()) {
        // Offline only, the parameter table is counted directly to show that the delete took the
        // test's parameter rows with it.
        const auto orphans = openShared()->queryValue(QStringLiteral("select count(*) from local_test_parameters"));
        EXPECT_EQ(orphans.integer(), 0);
    }
}

TEST_P(CatalogueContract, AnotherLabsTestsCanBeNeitherSeenNorChanged)
{
    const LabTest mine = add(form("Mine", {parameter("Value")}));
    EXPECT_TRUE(test::runTask(otherLabTests->getTests()).isEmpty());
    // Another owner's update fails with the same kUpdate message that an unknown id gets below.
    EXPECT_EQ(failureOf([&] { test::runTask(otherLabTests->updateTest(mine.id, form("Taken"))); }),
        test_failure::kUpdate);
    // Another owner's delete raises no failure, but the next checks show it removed nothing.
    test::runTask(otherLabTests->deleteTest(mine.id));
    ASSERT_EQ(all().size(), 1);
    EXPECT_EQ(all()[0], mine) << "untouched, parameters included";
    // The first lab updating an id that belongs to no test gets the same message.
    EXPECT_EQ(failureOf([&] { test::runTask(tests->updateTest(QStringLiteral("7d0c8a1e-0000-4000-8000-000000000000"), form("Gone"))); }),
        test_failure::kUpdate);
}

// Only online keeps stock links. Offline, a chosen item is silently dropped on save.
TEST_P(CatalogueContract, StockLinksAreKeptOnlyOnlineAndAnUnreadableLinkIsNeverSavedAsNone)
{
    StockItemFormData reagent;
    reagent.itemName = QStringLiteral("CBC reagent");
    reagent.quantity = 40;
    reagent.unit = QStringLiteral("ml");
    reagent.minimumStockLevel = 5;
    const StockItem item = test::runTask(stock->addStockItem(reagent));

    TestFormData data = form("CBC", {parameter("Hemoglobin")});
    data.stockItemId = item.id;
    const LabTest stored = add(data);
    if (offline()) {
        EXPECT_EQ(stored.stockItemId, std::nullopt) << "offline a chosen item is dropped";
        EXPECT_EQ(stored.requiredQuantity, std::nullopt);
        // The remaining checks need a stored link, so offline ends here.
        return;
    }
    EXPECT_EQ(stored.stockItemId, item.id);
    // No required quantity was given, so the stored link defaults to 1.0.
    EXPECT_EQ(stored.requiredQuantity, 1.0) << "no quantity given";

    // The form could not read the link: the update leaves it alone.
    TestFormData keep = form("CBC", {parameter("Hemoglobin")});
    // keepStockLink with no stockItemId leaves the existing link in place rather than clearing it.
    keep.keepStockLink = true;
    EXPECT_EQ(test::runTask(tests->updateTest(stored.id, keep)).stockItemId, item.id);

    TestFormData twoAndAHalf = form("CBC");
    twoAndAHalf.stockItemId = item.id;
    twoAndAHalf.requiredQuantity = 2.5;
    // Choosing the same item with a new quantity replaces the stored quantity.
    EXPECT_EQ(test::runTask(tests->updateTest(stored.id, twoAndAHalf)).requiredQuantity, 2.5);

    // Choosing no item removes the link.
    const LabTest unlinked = test::runTask(tests->updateTest(stored.id, form("CBC")));
    EXPECT_EQ(unlinked.stockItemId, std::nullopt);
    EXPECT_FALSE(unlinked.stockLinkUnknown);
}

TEST_P(CatalogueContract, StockItemsTheirOrderAndTheirFailures)
{
    // Every item gets unit "pcs" and minimum level 10; only name, quantity and expiry vary.
    const auto make = [](const char *name, double quantity, std::optional<QDate> expiry = std::nullopt) {
        StockItemFormData data;
        data.itemName = QString::fromUtf8(name);
        data.quantity = quantity;
        data.unit = QStringLiteral("pcs");
        data.minimumStockLevel = 10;
        data.expiryDate = expiry;
        return data;
    };
    const StockItem banana = test::runTask(stock->addStockItem(make("Banana", 20, QDate(2026, 3, 5))));
    test::runTask(stock->addStockItem(make("apple", 0)));
    EXPECT_EQ(banana.expiryDate, QDate(2026, 3, 5));
    // A category never given comes back as nullopt.
    EXPECT_EQ(banana.category, std::nullopt);

    QStringList names;
    for (const StockItem &item : test::runTask(stock->getStockItems()))
        names << item.itemName;
    // Offline and fake expect "Banana" before "apple", the case-sensitive order; online only the
    // count is checked.
    if (!online())
        EXPECT_EQ(names, (QStringList {"Banana", "apple"})) << "the database's case-sensitive order";
    else
        EXPECT_EQ(names.size(), 2);

    StockItemFormData cleared = make("Banana", 12);
    // The update form has no expiry, and the stored expiry is cleared, so an update overwrites
    // every field rather than merging.
    const StockItem updated = test::runTask(stock->updateStockItem(banana.id, cleared));
    EXPECT_EQ(updated.quantity, 12);
    EXPECT_EQ(updated.expiryDate, std::nullopt) << "an update writes all six fields";

    EXPECT_TRUE(test::runTask(otherLabStock->getStockItems()).isEmpty());
    // The other lab's update must fail; only the fact of failing is checked, not the message.
    EXPECT_NE(failureOf([&] { test::runTask(otherLabStock->updateStockItem(banana.id, make("Taken", 1))); }),
        QStringLiteral("(no failure)"));
    // The other lab's delete raises nothing, but both items remain.
    test::runTask(otherLabStock->deleteStockItem(banana.id));
    EXPECT_EQ(test::runTask(stock->getStockItems()).size(), 2);

    test::runTask(stock->deleteStockItem(banana.id));
    // The second delete of the same id is not an error; only "apple" remains afterwards.
    test::runTask(stock->deleteStockItem(banana.id));
    EXPECT_EQ(test::runTask(stock->getStockItems()).size(), 1);
}

TEST_P(CatalogueContract, BundlesKeepTheirTestNamesNewestCreatedFirst)
{
    // Templates store their test names as an ordered list; testCount reflects the list's length.
    const FullBodyTemplate basic = test::runTask(
        bundles->createTemplate(FullBodyTemplateFormData {QStringLiteral("Basic"), {"CBC", "LFT", "RFT"}}));
    later();
    const FullBodyTemplate single
        = test::runTask(bundles->createTemplate(FullBodyTemplateFormData {QStringLiteral("Single"), {"ESR"}}));
    EXPECT_EQ(basic.testNames, (QStringList {"CBC", "LFT", "RFT"}));
    EXPECT_EQ(single.testCount(), 1);

    later();
    const FullBodyTemplate renamed = test::runTask(
        bundles->updateTemplate(basic.id, FullBodyTemplateFormData {QStringLiteral("Basic Plus"), {"RFT", "Lipid Profile"}}));
    EXPECT_EQ(renamed.testNames, (QStringList {"RFT", "Lipid Profile"}));
    const QList<FullBodyTemplate> listed = test::runTask(bundles->getTemplates());
    ASSERT_EQ(listed.size(), 2);
    // Basic was changed last, yet Single stays first, so templates are ordered by creation, unlike
    // tests.
    EXPECT_EQ(listed[0], single) << "ordered by creation, not by change";
    EXPECT_EQ(listed[1], renamed);

    EXPECT_TRUE(test::runTask(otherLabBundles->getTemplates()).isEmpty());
    // Another lab cannot see this lab's templates, and its update fails.
    EXPECT_NE(failureOf([&] { test::runTask(otherLabBundles->updateTemplate(basic.id, FullBodyTemplateFormData {})); }),
        QStringLiteral("(no failure)"));
    test::runTask(bundles->deleteTemplate(basic.id));
    test::runTask(bundles->deleteTemplate(basic.id));
    EXPECT_EQ(test::runTask(bundles->getTemplates()).size(), 1);

    // Outside online mode, updating a deleted template fails with kUpdate; online this is not
    // asserted.
    if (!online()) {
        EXPECT_EQ(failureOf([&] { test::runTask(bundles->updateTemplate(basic.id, FullBodyTemplateFormData {})); }),
            full_body_failure::kUpdate);
    }
    if (offline()) {
        // What another program may have left in the column.
        openShared()->execute(QStringLiteral("update local_full_body_templates set test_names = 'CBC, LFT'"));
        EXPECT_EQ(failureOf([&] { test::runTask(bundles->getTemplates()); }), full_body_failure::kLoad);
    }
}

TEST_P(CatalogueContract, ReportTemplatesAndTheOneActiveTemplate)
{
    ReportTemplateFormData form;
    form.name = QStringLiteral("Classic");
    form.footerText = QStringLiteral("Thank you");
    form.showTestPrice = false;
    form.showSignatureArea = false;
    form.accentColorHex = QStringLiteral("#1e6bf1");
    // A new template is created inactive; footer, price, signature and accent come back as given,
    // and the unset disclaimer as nullopt.
    const ReportTemplate classic = test::runTask(templates->createTemplate(form));
    EXPECT_FALSE(classic.isDefault) << "not active, even as the only template";
    EXPECT_EQ(classic.footerText, QStringLiteral("Thank you"));
    EXPECT_EQ(classic.disclaimerText, std::nullopt);
    EXPECT_EQ(classic.showTestPrice, false);
    EXPECT_FALSE(classic.showSignatureArea);
    EXPECT_EQ(classic.accentColorHex, QStringLiteral("#1e6bf1"));
    later();
    form.name = QStringLiteral("Modern");
    // An unset showTestPrice is stored and read back as nullopt, not as false.
    form.showTestPrice = std::nullopt;
    const ReportTemplate modern = test::runTask(templates->createTemplate(form));
    EXPECT_EQ(modern.showTestPrice, std::nullopt) << "inherits the lab profile's setting";

    // Each activation returns the template flagged active; activating Modern must also clear
    // Classic's flag.
    EXPECT_TRUE(test::runTask(templates->setDefaultTemplate(classic.id)).isDefault);
    later();
    EXPECT_TRUE(test::runTask(templates->setDefaultTemplate(modern.id)).isDefault);
    const QList<ReportTemplate> listed = test::runTask(templates->getTemplates());
    ASSERT_EQ(listed.size(), 2);
    // Modern was created after Classic, so it comes first.
    EXPECT_EQ(listed[0].name, QStringLiteral("Modern")) << "newest created first";
    EXPECT_TRUE(listed[0].isDefault);
    EXPECT_FALSE(listed[1].isDefault) << "only one template is active";

    // Updating keeps the flag; another lab can neither see, change nor activate it.
    form.name = QStringLiteral("Modern 2");
    // Updating the active template's content leaves it active.
    EXPECT_TRUE(test::runTask(templates->updateTemplate(modern.id, form)).isDefault);
    EXPECT_TRUE(test::runTask(otherLabTemplates->getTemplates()).isEmpty());
    // Another lab can neither list this lab's templates nor activate one.
    EXPECT_NE(failureOf([&] { test::runTask(otherLabTemplates->setDefaultTemplate(classic.id)); }),
        QStringLiteral("(no failure)"));
    EXPECT_TRUE(test::runTask(templates->getTemplates())[0].isDefault);

    test::runTask(templates->deleteTemplate(modern.id));
    // No other template takes over the flag when the active one is deleted.
    EXPECT_FALSE(activeTemplateIn(test::runTask(templates->getTemplates())).has_value())
        << "deleting the active template leaves none active";
}

// Offline only: online skips itself here, and fake mode is excused through kFakeCannot.
TEST_P(CatalogueContract, ActivationClearsEveryFlagThatReadsAsActive)
{
    if (online())
        GTEST_SKIP() << "the backend's flag is a boolean";
    ReportTemplateFormData form;
    QStringList ids;
    // later() after each create spaces the creation times, so "order by created_at" below lists A,
    // B, C.
    for (const char *name : {"A", "B", "C"}) {
        form.name = QString::fromUtf8(name);
        ids << test::runTask(templates->createTemplate(form)).id;
        later();
    }
    // Rows copied in from elsewhere may carry any non-zero flag, several of them.
    openShared()->execute(QStringLiteral("update local_report_templates set is_default = 2 where id = ?"), {ids[0]});
    openShared()->execute(QStringLiteral("update local_report_templates set is_default = 1 where id = ?"), {ids[1]});
    const QList<ReportTemplate> before = test::runTask(templates->getTemplates());
    EXPECT_EQ(activeTemplateIn(before)->name, QStringLiteral("B")) << "the newest created flagged one";

    // Activating C must reset both older flags to 0, the 2 included, and set C's flag to exactly
    // 1.
    test::runTask(templates->setDefaultTemplate(ids[2]));
    const auto flags = openShared()->query(
        QStringLiteral("select is_default from local_report_templates order by created_at"));
    ASSERT_EQ(flags.size(), 3u);
    EXPECT_EQ(flags[0].integer(QStringLiteral("is_default")), 0);
    EXPECT_EQ(flags[1].integer(QStringLiteral("is_default")), 0);
    EXPECT_EQ(flags[2].integer(QStringLiteral("is_default")), 1);

    // Activating a row that is gone fails and changes nothing.
    EXPECT_EQ(failureOf([&] { test::runTask(templates->setDefaultTemplate(QStringLiteral("gone"))); }),
        report_template_failure::kActivate);
    // The failed activation left C as the active template.
    EXPECT_EQ(activeTemplateIn(test::runTask(templates->getTemplates()))->id, ids[2]);
}

// Each contract case runs three times, in offline, online and fake mode; ContractModeName gives
// each instance its name.
INSTANTIATE_TEST_SUITE_P(
    BothModes, CatalogueContract, ::testing::Values(Mode::offline, Mode::online, Mode::fake), test::ContractModeName());

// ---- online only: what leaves the PC ---------------------------------------------------------

TEST(CatalogueWithoutSession, EveryOperationFailsWithTheSessionSentenceAndSendsNothing)
{
    // The fake transport records requests. The client never signs in, so every operation must fail
    // with the session sentence before anything is sent.
    auto transport = std::make_shared<test::FakeHttpTransport>();
    BackendClientOptions options;
    options.url = QStringLiteral("https://lab.example.test");
    options.key = QStringLiteral("publishable");
    auto client = BackendClient::create(options, transport, nullptr);
    TestRepositoryImpl tests(std::make_shared<TestRemoteDataSource>(client));
    StockRepositoryImpl stock(std::make_shared<StockRemoteDataSource>(client));
    const QString sentence = QStringLiteral("No active session. Please log in again.");

    EXPECT_EQ(failureOf([&] { test::runTask(tests.getTests()); }), sentence);
    EXPECT_EQ(failureOf([&] { test::runTask(tests.addTest(form("CBC"))); }), sentence);
    EXPECT_EQ(failureOf([&] { test::runTask(tests.updateTest(QStringLiteral("x"), form("CBC"))); }), sentence);
    EXPECT_EQ(failureOf([&] { test::runTask(tests.deleteTest(QStringLiteral("x"))); }), sentence);
    EXPECT_EQ(failureOf([&] { test::runTask(stock.getStockItems()); }), sentence);
    EXPECT_EQ(failureOf([&] { test::runTask(stock.deleteStockItem(QStringLiteral("x"))); }), sentence);
    // Not one request reached the transport across the six calls.
    EXPECT_TRUE(transport->requests().isEmpty());
}

TEST(CatalogueRows, ALinkListThatCouldNotBeReadIsUnknownNotNone)
{
    // A remote row (second argument true) with no "test_stock_links" key at all.
    const Json base = {{"id", "t1"}, {"name", "CBC"}, {"is_active", true}, {"created_at", "2025-01-05T10:00:00Z"},
        {"updated_at", "2025-01-05T10:00:00+00:00"}, {"test_parameters", Json::array()}};
    Json unread = base;
    // A missing link list means the link could not be read, so stockLinkUnknown is true.
    EXPECT_TRUE(test_rows::testFromRow(unread, true).stockLinkUnknown);
    Json none = base;
    none["test_stock_links"] = Json::array();
    // An empty array means the test is known to have no link.
    EXPECT_FALSE(test_rows::testFromRow(none, true).stockLinkUnknown);
    Json two = base;
    two["test_stock_links"] = Json::array({Json {{"stock_item_id", "s1"}, {"required_quantity", 2}},
        Json {{"stock_item_id", "s2"}, {"required_quantity", 3}}});
    // With two links, the first row supplies the item and the quantity; the second is ignored.
    const LabTest linked = test_rows::testFromRow(two, true);
    EXPECT_EQ(linked.stockItemId, QStringLiteral("s1")) << "the first row of the answer";
    EXPECT_EQ(linked.requiredQuantity, 2.0);

    // Offline, only exactly 1 is active; an unreadable time fails the row.
    Json local = {{"id", "t1"}, {"name", "CBC"}, {"created_at", "2025-01-05T10:00:00.000Z"},
        {"updated_at", "2025-01-05T10:00:00.000Z"}};
    // Offline rows (second argument false) read active only for the integer 1. The values 2, 0 and
    // null all read inactive, unlike the report-template flag below.
    for (const auto &[stored, active] : {std::pair {Json(1), true}, {Json(2), false}, {Json(0), false}, {Json(nullptr), false}}) {
        local["is_active"] = stored;
        EXPECT_EQ(test_rows::testFromRow(local, false).isActive, active) << stored.dump();
    }
    local["updated_at"] = "yesterday";
    // An updated_at that does not parse throws std::runtime_error instead of yielding a default
    // time.
    EXPECT_THROW(test_rows::testFromRow(local, false), std::runtime_error);
}

// Exactly six hex digits are read, in either case, with at most one leading '#' and surrounding
// spaces ignored. Every other text falls back to kBuiltInReportAccent, and a missing text does
// too.
TEST(ReportAccentColor, ReadsSixHexDigitsWithOrWithoutTheHashAndFallsBackOtherwise)
{
    const struct
    {
        std::optional<QString> text;
        QRgb colour;
    } cases[] = {
        {QStringLiteral("#1E6BF1"), 0xFF1E6BF1},
        {QStringLiteral("1e6bf1"), 0xFF1E6BF1},
        {QStringLiteral(" #10b981 "), 0xFF10B981},
        {QStringLiteral("#FFF"), kBuiltInReportAccent},
        {QStringLiteral("GGGGGG"), kBuiltInReportAccent},
        {QStringLiteral("##1e6bf1"), kBuiltInReportAccent},
        {QStringLiteral("#1e6bf1ff"), kBuiltInReportAccent},
        {QStringLiteral("+12345"), kBuiltInReportAccent},
        {QStringLiteral(""), kBuiltInReportAccent},
        {std::nullopt, kBuiltInReportAccent},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reportAccentColor(c.text), c.colour) << c.text.value_or(QStringLiteral("(none)")).toStdString();
}

// Any non-zero number or true reads as on, for all three flags. Null reads differently for each:
// false for is_default, nullopt for show_test_price, and true for show_signature_area.
TEST(ReportTemplateRows, FlagsReadAsTheStoreWroteThem)
{
    Json row = {{"id", "t"}, {"name", "N"}, {"created_at", "2025-01-05T10:00:00.000Z"}, {"updated_at", "2025-01-05T10:00:00Z"}};
    const struct
    {
        Json isDefault, showPrice, showSignature;
        bool active;
        std::optional<bool> price;
        bool signature;
    } cases[] = {
        {Json(nullptr), Json(nullptr), Json(nullptr), false, std::nullopt, true},
        {Json(2), Json(0), Json(0), true, false, false},
        {Json(1), Json(7), Json(1), true, true, true},
        {Json(true), Json(true), Json(false), true, true, false},
        {Json(false), Json(false), Json(nullptr), false, false, true},
    };
    for (const auto &c : cases) {
        row["is_default"] = c.isDefault;
        row["show_test_price"] = c.showPrice;
        row["show_signature_area"] = c.showSignature;
        const ReportTemplate t = report_template_rows::fromRow(row);
        EXPECT_EQ(t.isDefault, c.active) << c.isDefault.dump();
        EXPECT_EQ(t.showTestPrice, c.price) << c.showPrice.dump();
        EXPECT_EQ(t.showSignatureArea, c.signature) << c.showSignature.dump();
    }
    row.erase("created_at");
    // A row missing created_at throws instead of producing a template.
    EXPECT_THROW(report_template_rows::fromRow(row), std::runtime_error);
}

TEST(ReportSettings, EachFieldFallsBackToTheLabProfileOnItsOwn)
{
    LabProfile profile;
    profile.reportFooterText = QStringLiteral("Lab footer");
    profile.reportDisclaimer = QStringLiteral("Lab disclaimer");
    profile.showTestPrice = false;

    // With no template, every setting comes from the profile, the signature area is shown and the
    // accent is the built-in one.
    const EffectiveReportSettings none = effectiveReportSettings(std::nullopt, profile);
    EXPECT_EQ(none, (EffectiveReportSettings {QStringLiteral("Lab footer"), QStringLiteral("Lab disclaimer"), false,
                        true, kBuiltInReportAccent}));

    ReportTemplate active;
    active.isDefault = true;
    active.disclaimerText = QStringLiteral("Template disclaimer");
    active.showSignatureArea = false;
    active.accentColorHex = QStringLiteral("#10b981");
    // The template's own disclaimer, signature setting and accent win. Its unset footer and unset
    // showTestPrice fall back to the profile, each on its own.
    const EffectiveReportSettings inherited = effectiveReportSettings(active, profile);
    EXPECT_EQ(inherited.footerText, QStringLiteral("Lab footer")) << "no footer of its own";
    EXPECT_EQ(inherited.disclaimer, QStringLiteral("Template disclaimer"));
    EXPECT_FALSE(inherited.showTestPrice) << "inherits the profile's 'off'";
    EXPECT_FALSE(inherited.showSignatureArea);
    EXPECT_EQ(inherited.accent, 0xFF10B981u);

    active.showTestPrice = true;
    // An explicit true in the template overrides the profile's false.
    EXPECT_TRUE(effectiveReportSettings(active, profile).showTestPrice) << "whatever the profile says";
}

} // namespace test_repository_contract_test
