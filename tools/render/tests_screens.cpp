// The Tests section: the catalogue as a table and as cards, its empty, no-results and error
// panels, the delete confirmation, and the test form (new, editing, after a template, with
// errors).

#include "render_registry.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/di/app_container.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/navigator.h"
#include "core/widgets/search_field.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/stock/presentation/stock_providers.h"
#include "features/tests/presentation/test_form_dialog.h"
#include "features/tests/presentation/tests_providers.h"
#include "features/tests/presentation/tests_screen.h"

#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvel::render {
namespace {

TestParameter parameter(
    const char *name, const char *unit, const char *normal, const char *male = nullptr, const char *female = nullptr)
{
    const auto text
        = [](const char *value) { return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt; };
    return TestParameter {QString::fromUtf8(name), text(unit), text(normal), text(male), text(female)};
}

LabTest sampleTest(const char *id, const char *name, const char *shortName, std::optional<double> price,
    const char *sample, bool active, QList<TestParameter> parameters)
{
    LabTest test;
    test.id = QString::fromLatin1(id);
    test.name = QString::fromUtf8(name);
    if (shortName)
        test.shortName = QString::fromUtf8(shortName);
    test.price = price;
    if (sample)
        test.sampleType = QString::fromUtf8(sample);
    test.isActive = active;
    test.parameters = std::move(parameters);
    return test;
}

QList<LabTest> sampleCatalogue()
{
    const QList<TestParameter> cbc {parameter("Hemoglobin", "g/dL", "13-17", "13-17", "12-15"),
        parameter("Total Leukocyte Count (WBC)", "/\u00b5L", "4000-11000"),
        parameter("Platelet Count", "/\u00b5L", "150000-450000")};
    return {
        sampleTest("t1", "Complete Blood Count", "CBC", 450, "Blood", true, cbc),
        sampleTest("t2", "Lipid Profile", nullptr, 1200, "Blood", true,
            {parameter("Total Cholesterol", "mg/dL", "<200"), parameter("HDL Cholesterol", "mg/dL", ">40")}),
        sampleTest("t3", "Liver Function Test", "LFT", 899.5, "Blood", true,
            {parameter("Bilirubin Total", "mg/dL", "0.3-1.2"), parameter("SGPT (ALT)", "U/L", "7-56")}),
        sampleTest("t4", "Urine Routine Examination", "Urine R/E", 250, "Urine", true,
            {parameter("Colour", nullptr, "Pale Yellow"), parameter("pH", nullptr, "4.5-8.0")}),
        sampleTest("t5", "Thyroid Profile", "Thyroid", 1500, "Blood", false,
            {parameter("T3 (Triiodothyronine)", "ng/dL", "80-200"), parameter("TSH", "\u00b5IU/mL", "0.4-4.0")}),
        sampleTest("t6", "Wound / Pus Culture & Sensitivity with Extended Antibiotic Panel", "Pus C/S", std::nullopt,
            "Pus/Swab", true, {parameter("Culture", nullptr, "No Growth")}),
        sampleTest("t7", "Blood Group & Rh Typing", "Blood Group", 150, "Blood", true,
            {parameter("ABO Blood Group", nullptr, "A / B / AB / O")}),
        sampleTest("t8", "Stool Occult Blood Test", "FOBT", 300, "Stool", true, {}),
    };
}

// The catalogue as a store would hand it out; a load that fails when `fail` is set.
class SampleTests : public TestRepository
{
public:
    SampleTests(QList<LabTest> tests, bool fail)
        : m_tests(std::move(tests))
        , m_fail(fail)
    { }

    QCoro::Task<QList<LabTest>> getTests() override
    {
        if (m_fail)
            throw TestFailure(QStringLiteral("Unable to load tests right now. Please try again."));
        co_return m_tests;
    }
    // Pictures never store anything: a save shows the form's failure banner.
    QCoro::Task<LabTest> addTest(TestFormData) override
    {
        throw TestFailure(QStringLiteral("Unable to save this test right now. Please try again."));
        co_return LabTest {};
    }
    QCoro::Task<LabTest> updateTest(QString, TestFormData) override { co_return LabTest {}; }
    QCoro::Task<> deleteTest(QString) override { co_return; }

private:
    QList<LabTest> m_tests;
    bool m_fail;
};

// The lab's stock as the test form lists it.
class SampleStock : public StockRepository
{
public:
    QCoro::Task<QList<StockItem>> getStockItems() override
    {
        QList<StockItem> items;
        for (const char *name : {"EDTA Vacutainer Tubes (Purple Top, 3 mL)", "CBC Reagent Pack", "Glucose Strips"}) {
            StockItem item;
            item.id = QString::fromLatin1(name).left(4).toLower();
            item.itemName = QString::fromLatin1(name);
            item.quantity = 40;
            item.unit = QStringLiteral("pcs");
            items.append(item);
        }
        co_return items;
    }
    QCoro::Task<StockItem> addStockItem(StockItemFormData) override { co_return StockItem {}; }
    QCoro::Task<StockItem> updateStockItem(QString, StockItemFormData) override { co_return StockItem {}; }
    QCoro::Task<> deleteStockItem(QString) override { co_return; }
};

void useCatalogue(RenderContext &ctx, QList<LabTest> tests, bool fail = false)
{
    auto repository = std::make_shared<SampleTests>(std::move(tests), fail);
    ctx.container.overrideWith(getTestsUseCaseProvider,
        [repository](AppContainer &) { return std::make_shared<GetTestsUseCase>(repository); });
    auto stock = std::make_shared<SampleStock>();
    ctx.container.overrideWith(getStockItemsUseCaseProvider,
        [stock](AppContainer &) { return std::make_shared<GetStockItemsUseCase>(stock); });
}

// The screen on the dashboard's page colour with the section's margins.
class SectionPage : public QWidget
{
public:
    explicit SectionPage(QWidget *screen, bool narrow)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(DashboardScreen::insetsFor(DashboardSection::tests, narrow));
        layout->addWidget(screen);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AppTheme::lightFill); }
};

TestsScreen *testsScreen(RenderContext &ctx, QList<LabTest> tests, bool fail = false)
{
    useCatalogue(ctx, std::move(tests), fail);
    auto *screen = new TestsScreen(ctx.container);
    ctx.setScreen(new SectionPage(screen, ctx.size.width() < DashboardScreen::kNarrowBelow));
    return screen;
}

void typeQuery(RenderContext &ctx, TestsScreen *screen, const QString &query)
{
    QPointer<TestsScreen> guard(screen);
    ctx.afterShow.push_back([guard, query] {
        if (guard)
            guard->searchField()->setQuery(query);
    });
}

void openForm(RenderContext &ctx, std::optional<LabTest> existing, std::function<void(TestFormDialog &)> then = {})
{
    AppContainer *container = &ctx.container;
    Navigator *navigator = &ctx.navigator;
    ctx.afterShow.push_back([container, navigator, existing, then] {
        auto *dialog = new TestFormDialog(*container, existing);
        RouteOptions options;
        options.kind = RouteKind::Dialog;
        options.transition = Transition::none();
        navigator->push(dialog, options);
        if (then)
            then(*dialog);
    });
}

// Scrolls the open form down by `offset` pixels, to show its parameter rows.
void scrollFormTo(RenderContext &ctx, int offset)
{
    Navigator *navigator = &ctx.navigator;
    ctx.afterShow.push_back([navigator, offset] {
        QWidget *top = navigator->topScreen();
        if (auto *scroll = top ? top->findChild<QScrollArea *>() : nullptr)
            scroll->verticalScrollBar()->setValue(offset);
    });
}

} // namespace

QUORVEL_RENDERABLE("tests.table_wide", "the Tests section at 1280 wide: the catalogue as a table", QSize(1280, 800),
    [](RenderContext &ctx) { testsScreen(ctx, sampleCatalogue()); });

QUORVEL_RENDERABLE("tests.table_600", "the Tests section where the table has exactly 600 pixels", QSize(680, 760),
    [](RenderContext &ctx) { testsScreen(ctx, sampleCatalogue()); });

QUORVEL_RENDERABLE("tests.cards_narrow", "the Tests section at 480 wide: the catalogue as cards", QSize(480, 900),
    [](RenderContext &ctx) { testsScreen(ctx, sampleCatalogue()); });

QUORVEL_RENDERABLE("tests.search", "the Tests section filtered by \" cbc \"", QSize(1280, 800),
    [](RenderContext &ctx) { typeQuery(ctx, testsScreen(ctx, sampleCatalogue()), QStringLiteral(" cbc ")); });

QUORVEL_RENDERABLE("tests.empty", "the Tests section with an empty catalogue", QSize(1280, 800),
    [](RenderContext &ctx) { testsScreen(ctx, {}); });

QUORVEL_RENDERABLE("tests.no_results", "the Tests section when the search finds nothing", QSize(1280, 800),
    [](RenderContext &ctx) { typeQuery(ctx, testsScreen(ctx, sampleCatalogue()), QStringLiteral(" xyz ")); });

QUORVEL_RENDERABLE("tests.error", "the Tests section when the catalogue failed to load", QSize(1280, 800),
    [](RenderContext &ctx) { testsScreen(ctx, sampleCatalogue(), true); });

QUORVEL_RENDERABLE(
    "tests.full_body_tab", "the Tests section under its Full Body Test tab", QSize(1280, 800), [](RenderContext &ctx) {
        QPointer<TestsScreen> screen = testsScreen(ctx, sampleCatalogue());
        ctx.afterShow.push_back([screen] {
            if (screen)
                screen->tabs()->select(TestsCategory::fullBody);
        });
    });

QUORVEL_RENDERABLE(
    "tests.in_dashboard", "the dashboard showing its Tests section", QSize(1280, 800), [](RenderContext &ctx) {
        useCatalogue(ctx, sampleCatalogue());
        auto *dashboard = new DashboardScreen(ctx.container);
        dashboard->selectSection(DashboardSection::tests);
        ctx.setScreen(dashboard);
    });

QUORVEL_RENDERABLE(
    "tests.delete_confirm", "the confirmation before a test is deleted", QSize(1280, 800), [](RenderContext &ctx) {
        testsScreen(ctx, sampleCatalogue());
        Navigator *navigator = &ctx.navigator;
        ctx.afterShow.push_back([navigator] {
            ConfirmDialogSpec spec;
            spec.title = QStringLiteral("Delete test?");
            spec.message = QStringLiteral("Are you sure you want to delete this test? This cannot be undone. If it's "
                                          "still relevant to past patients, consider marking it Inactive instead of "
                                          "deleting it.");
            spec.confirmLabel = QStringLiteral("Delete");
            spec.destructive = true;
            RouteOptions options;
            options.kind = RouteKind::Dialog;
            options.transition = Transition::none();
            navigator->push(buildConfirmCard(spec), options);
        });
    });

QUORVEL_RENDERABLE("tests.form_new", "the test form for a new test, online", QSize(1280, 860), [](RenderContext &ctx) {
    testsScreen(ctx, sampleCatalogue());
    openForm(ctx, std::nullopt);
});

QUORVEL_RENDERABLE(
    "tests.form_edit", "the test form editing Complete Blood Count", QSize(1280, 860), [](RenderContext &ctx) {
        testsScreen(ctx, sampleCatalogue());
        openForm(ctx, sampleCatalogue().first());
    });

QUORVEL_RENDERABLE("tests.form_stock_item", "the test form with a stock item chosen: the quantity shows",
    QSize(1280, 860), [](RenderContext &ctx) {
        testsScreen(ctx, sampleCatalogue());
        LabTest test = sampleCatalogue().first();
        test.stockItemId = QStringLiteral("edta");
        test.requiredQuantity = 2.5;
        openForm(ctx, test);
        scrollFormTo(ctx, 260);
    });

QUORVEL_RENDERABLE(
    "tests.form_offline", "the test form offline: no stock section", QSize(1280, 860), [](RenderContext &ctx) {
        ctx.container.read(activeDataModeProvider)->setMode(DataMode::offline);
        ctx.container.read(offlineOwnerProvider)
            ->set(OfflineOwnerRecord {
                QStringLiteral("owner"), QStringLiteral("device"), QDateTime::currentDateTimeUtc()});
        testsScreen(ctx, sampleCatalogue());
        openForm(ctx, sampleCatalogue().first());
    });

QUORVEL_RENDERABLE("tests.form_link_unknown", "the test form for a test whose stock link could not be read",
    QSize(1280, 860), [](RenderContext &ctx) {
        testsScreen(ctx, sampleCatalogue());
        LabTest test = sampleCatalogue().first();
        test.stockLinkUnknown = true;
        openForm(ctx, test);
    });

QUORVEL_RENDERABLE("tests.form_template", "a new test's form after the Complete Blood Count template was merged in",
    QSize(1280, 860), [](RenderContext &ctx) {
        testsScreen(ctx, sampleCatalogue());
        openForm(
            ctx, std::nullopt, [](TestFormDialog &dialog) { dialog.mergeTemplate(standardTestTemplates().first()); });
    });

QUORVEL_RENDERABLE("tests.form_template_rows", "the same form scrolled to the template's parameter rows",
    QSize(1280, 860), [](RenderContext &ctx) {
        testsScreen(ctx, sampleCatalogue());
        openForm(
            ctx, std::nullopt, [](TestFormDialog &dialog) { dialog.mergeTemplate(standardTestTemplates().first()); });
        scrollFormTo(ctx, 420);
    });

QUORVEL_RENDERABLE("tests.form_errors", "the test form after saving with a blank name and the price \"abc\"",
    QSize(1280, 860), [](RenderContext &ctx) {
        testsScreen(ctx, sampleCatalogue());
        openForm(ctx, std::nullopt, [](TestFormDialog &dialog) {
            dialog.priceField()->editor()->setText(QStringLiteral("abc"));
            dialog.addParameterRow();
            fireAndForget(dialog.handleSave(), QStringLiteral("render: save"));
        });
    });

QUORVEL_RENDERABLE("tests.form_save_failed", "the test form after its save failed: the red banner", QSize(1280, 860),
    [](RenderContext &ctx) {
        testsScreen(ctx, sampleCatalogue());
        openForm(ctx, std::nullopt, [](TestFormDialog &dialog) {
            dialog.nameField()->setText(QStringLiteral("Serum Ferritin"));
            dialog.priceField()->setText(QStringLiteral("12.50"));
            fireAndForget(dialog.handleSave(), QStringLiteral("render: save"));
        });
    });

QUORVEL_RENDERABLE(
    "tests.form_narrow", "the test form for a new test in a 480-wide window", QSize(480, 860), [](RenderContext &ctx) {
        testsScreen(ctx, sampleCatalogue());
        openForm(ctx, std::nullopt);
    });

} // namespace quorvel::render
