/*
 * Renders the Full Body Test packages section and its form and picker dialogs against a fake
 * package store and a fixed list of six tests. Each render calls `section` first: it installs both
 * fakes in the container and shows the section inside a padded `Page`. Dialogs are opened only
 * after the window is shown, through callbacks queued on the context. Loading can be made to fail.
 * Creating or updating a package always fails, while deleting succeeds.
 */
#include "render_registry.h"

#include "core/async/shared_task.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/navigator.h"
#include "features/full_body/presentation/full_body_providers.h"
#include "features/full_body/presentation/full_body_template_form_dialog.h"
#include "features/full_body/presentation/full_body_templates_section.h"
#include "features/full_body/presentation/tests_multi_select_field.h"
#include "features/tests/presentation/tests_providers.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quorvel::render {

namespace {

// Packages with twelve tests, three tests, one test and none. Widal Test in the Fever Panel is not
// among the six tests SampleTests serves.
QList<FullBodyTemplate> sampleBundles()
{
    return {
        {QStringLiteral("b3"), QStringLiteral("Executive Health Package"),
            {"Complete Blood Count", "Liver Function Test", "Kidney Function Test", "Lipid Profile", "Thyroid Profile",
                "HbA1c", "Urine Routine Examination", "Vitamin D (25-OH)", "Vitamin B12", "Serum Ferritin",
                "Blood Group & Rh Typing", "ESR"}},
        {QStringLiteral("b2"), QStringLiteral("Basic Checkup"), {"Complete Blood Count", "Lipid Profile", "HbA1c"}},
        {QStringLiteral("b1"), QStringLiteral("Fever Panel"), {"Widal Test"}},
        {QStringLiteral("b0"), QStringLiteral("Emptied Package"), {}},
    };
}

// Bundles as a store would hand them out; nothing is ever stored, so a save fails.
class SampleBundles : public FullBodyTemplateRepository
{
public:
    SampleBundles(QList<FullBodyTemplate> bundles, bool fail)
        : m_bundles(std::move(bundles))
        , m_fail(fail)
    { }
    // A copy is returned, so every load hands out the same list.
    QCoro::Task<QList<FullBodyTemplate>> getTemplates() override
    {
        if (m_fail)
            throw FullBodyTemplateFailure(full_body_failure::kLoad);
        QList<FullBodyTemplate> copy = m_bundles;
        co_return copy;
    }
    QCoro::Task<FullBodyTemplate> createTemplate(FullBodyTemplateFormData) override
    {
        // The co_return below is never reached. Its presence still makes this a coroutine, so the
        // throw is handed to the task's promise and does not escape the call itself.
        throw FullBodyTemplateFailure(full_body_failure::kCreate);
        co_return FullBodyTemplate {};
    }
    QCoro::Task<FullBodyTemplate> updateTemplate(QString, FullBodyTemplateFormData) override
    {
        throw FullBodyTemplateFailure(full_body_failure::kUpdate);
        co_return FullBodyTemplate {};
    }
    QCoro::Task<> deleteTemplate(QString) override { co_return; }

private:
    QList<FullBodyTemplate> m_bundles;
    bool m_fail;
};

// Six tests, each with its name as its id. Adding and updating return an empty test, and nothing
// is kept.
class SampleTests : public TestRepository
{
public:
    QCoro::Task<QList<LabTest>> getTests() override
    {
        QList<LabTest> tests;
        for (const char *name : {"Complete Blood Count", "Lipid Profile", "Liver Function Test", "HbA1c",
                 "Kidney Function Test", "Urine Routine Examination"}) {
            LabTest test;
            test.id = QString::fromLatin1(name);
            test.name = QString::fromLatin1(name);
            tests.append(test);
        }
        co_return tests;
    }
    QCoro::Task<LabTest> addTest(TestFormData) override { co_return LabTest {}; }
    QCoro::Task<LabTest> updateTest(QString, TestFormData) override { co_return LabTest {}; }
    QCoro::Task<> deleteTest(QString) override { co_return; }
};

class Page : public QWidget
{
public:
    // A 32-pixel margin on every side. The trailing stretch keeps the section at the top instead
    // of spreading it over the height.
    explicit Page(QWidget *content)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(32, 32, 32, 32);
        layout->addWidget(content);
        layout->addStretch(1);
    }

protected:
    // Paints the theme's light fill behind the section.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AppTheme::lightFill); }
};

void section(RenderContext &ctx, QList<FullBodyTemplate> bundles, bool fail = false)
{
    ctx.container.overrideWithValue<FullBodyTemplateRepository>(
        fullBodyTemplateRepositoryProvider, std::make_shared<SampleBundles>(std::move(bundles), fail));
    auto tests = std::make_shared<SampleTests>();
    // The use case is rebuilt by the factory, but each build shares the one `tests` store.
    ctx.container.overrideWith(
        getTestsUseCaseProvider, [tests](AppContainer &) { return std::make_shared<GetTestsUseCase>(tests); });
    ctx.setScreen(new Page(new FullBodyTemplatesSection(ctx.container)));
}

void openForm(RenderContext &ctx, std::optional<FullBodyTemplate> existing,
    std::function<void(FullBodyTemplateFormDialog &)> then = {})
{
    AppContainer *container = &ctx.container;
    Navigator *navigator = &ctx.navigator;
    ctx.afterShow.push_back([container, navigator, existing, then] {
        // A null `existing` opens the form for a new package; a value opens it for editing.
        auto *dialog = new FullBodyTemplateFormDialog(*container, existing);
        RouteOptions options;
        options.kind = RouteKind::Dialog;
        // No transition, so the dialog is already in place when `then` runs and the capture is
        // taken.
        options.transition = Transition::none();
        navigator->push(dialog, options);
        if (then)
            then(*dialog);
    });
}

QCoro::Task<> openPicker(AppContainer &container, QWidget *context)
{
    // Two of these names are in SampleTests; "Widal Test" is not in its list.
    const QStringList selected {QStringLiteral("Lipid Profile"), QStringLiteral("Widal Test"), QStringLiteral("HbA1c")};
    QCoro::Task<std::optional<QStringList>> picking = showTestsPicker(container, context, selected);
    // Waits until the picker closes and ignores the chosen tests.
    co_await std::move(picking);
}

} // namespace

QUORVEL_RENDERABLE("full_body.list", "the Full Body Test section with four packages, one of them emptied",
    QSize(1100, 760), [](RenderContext &ctx) { section(ctx, sampleBundles()); });

QUORVEL_RENDERABLE("full_body.list_narrow", "the Full Body Test section at 480 wide", QSize(480, 900),
    [](RenderContext &ctx) { section(ctx, sampleBundles()); });

QUORVEL_RENDERABLE("full_body.empty", "the Full Body Test section without packages", QSize(1100, 560),
    [](RenderContext &ctx) { section(ctx, {}); });

QUORVEL_RENDERABLE("full_body.error", "the Full Body Test section when the packages failed to load", QSize(1100, 400),
    [](RenderContext &ctx) { section(ctx, {}, true); });

QUORVEL_RENDERABLE("full_body.form_new_errors",
    "the form for a new package after saving with a blank name and no tests", QSize(1100, 760), [](RenderContext &ctx) {
        section(ctx, sampleBundles());
        openForm(ctx, std::nullopt, [](FullBodyTemplateFormDialog &dialog) {
            // Saves the empty new-package form at once, with a blank name and no tests.
            fireAndForget(dialog.handleSave(), QStringLiteral("render: save"));
        });
    });

QUORVEL_RENDERABLE("full_body.form_edit_failed", "the form editing a package after its save failed", QSize(1100, 760),
    [](RenderContext &ctx) {
        section(ctx, sampleBundles());
        // Edits the first sample package. Its save cannot succeed, because both createTemplate and
        // updateTemplate throw.
        openForm(ctx, sampleBundles().first(), [](FullBodyTemplateFormDialog &dialog) {
            fireAndForget(dialog.handleSave(), QStringLiteral("render: save"));
        });
    });

QUORVEL_RENDERABLE("full_body.picker", "the tests picker over the form, two tests and an unlisted name selected",
    QSize(1100, 760), [](RenderContext &ctx) {
        section(ctx, sampleBundles());
        AppContainer *container = &ctx.container;
        Navigator *navigator = &ctx.navigator;
        ctx.afterShow.push_back([container, navigator] {
            // Uses the navigator as the picker's context.
            fireAndForget(openPicker(*container, navigator), QStringLiteral("render: picker"));
        });
    });

} // namespace quorvel::render
