// The standard template picker, opened over a page as the test form opens it.

#include "core/async/shared_task.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/navigator.h"
#include "features/tests/presentation/test_template_picker.h"
#include "render_registry.h"

#include <QListView>

namespace quorvel::render {

namespace {

// `firstRow`: the entry scrolled to the top of the list.
void showPicker(RenderContext &ctx, int firstRow = 0)
{
    auto *page = new Gallery(Gallery::Ground::Page, 24);
    page->add(QString(),
        new LabPageHeader(QStringLiteral("Tests"), QStringLiteral("Manage laboratory tests and their parameters")));
    ctx.setScreen(page);
    ctx.afterShow.push_back([page] {
        static const auto open = [](QWidget *context) -> QCoro::Task<> {
            std::optional<TestTemplate> chosen = co_await showTestTemplatePicker(context);
            Q_UNUSED(chosen);
        };
        fireAndForget(open(page), QStringLiteral("render"));
    });
    if (firstRow == 0)
        return;
    ctx.afterShow.push_back([&navigator = ctx.navigator, firstRow] {
        auto *sheet = navigator.topScreen()->findChild<TestTemplatePickerSheet *>();
        if (!sheet)
            return;
        sheet->list()->scrollTo(sheet->list()->model()->index(firstRow, 0), QAbstractItemView::PositionAtTop);
    });
}

} // namespace

QUORVEL_RENDERABLE("tests.template_picker", "the standard template picker sheet over a page", QSize(1280, 800),
    [](RenderContext &ctx) { showPicker(ctx); });

QUORVEL_RENDERABLE("tests.template_picker.narrow", "the standard template picker on a narrow window", QSize(420, 760),
    [](RenderContext &ctx) { showPicker(ctx); });

QUORVEL_RENDERABLE("tests.template_picker.scrolled",
    "the standard template picker scrolled to entries without a short name", QSize(1280, 800),
    [](RenderContext &ctx) { showPicker(ctx, 14); });

} // namespace quorvel::render
