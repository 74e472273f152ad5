// The screen renderer.
//   render list                        the names it can draw, with their default sizes
//   render <name> [WxH] <out.png>      draws one at its default size or the one given
//   render all <folder> [WxH]          draws every one into <folder>/<name>.png
// It runs offscreen with instant animations, so the pictures are the settled screens.

#include "app.h"
#include "core/config/app_paths.h"
#include "core/di/app_container.h"
#include "core/widgets/animations.h"
#include "core/widgets/navigator.h"
#include "render_registry.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cstdio>

using namespace quorvel;
using namespace quorvel::render;

namespace {

void settle()
{
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

std::optional<QSize> parseSize(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{2,5})x(\\d{2,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

// Builds `item` in a fresh root window of `size`, and saves what it shows.
bool renderOne(const Renderable &item, QSize size, const QString &outPath)
{
    // The pointer waits outside the window: pictures show no hover unless they ask for one.
    QCursor::setPos(-10000, -10000);
    AppContainer container;
    auto blank = [] { return new QWidget; };
    QuorvelApp window(blank);
    window.resize(size);
    window.setAttribute(Qt::WA_DontShowOnScreen, false);
    RenderContext context {window, *window.navigator(), container, size, {}};
    item.build(context);
    window.show();
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    settle();
    for (const auto &step : context.afterShow) {
        step();
        settle();
    }
    settle();

    QImage image = window.grab().toImage();
    // Tooltips and popups are windows of their own: paint them over the picture where they are.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top == &window || !top->isVisible())
            continue;
        QPainter painter(&image);
        const QPoint at = top->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0));
        painter.drawPixmap(at, top->grab());
    }
    if (!image.save(outPath, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(outPath));
        return false;
    }
    std::printf("%s: %dx%d -> %s\n", qPrintable(item.name), size.width(), size.height(), qPrintable(outPath));
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: render list | render <name> [WxH] <out.png> | render all <folder> [WxH]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // What the screens write (their diagnostic lines, settings) stays out of the user's folders.
    QTemporaryDir userFolders;
    if (!userFolders.isValid())
        return 1;
    AppPaths::sandboxUserFolders(userFolders.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setOrganizationName(QStringLiteral("QuorvelRender"));
    QApplication::setApplicationName(QStringLiteral("quorvel-render"));
    QApplication app(argc, argv);
    Animations::setInstant(true);
    QuorvelApp::applyApplicationSettings();

    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const RenderRegistry &registry = RenderRegistry::instance();

    if (args[0] == QLatin1String("list")) {
        for (const Renderable &item : registry.all())
            std::printf("%-40s %5dx%-5d %s\n", qPrintable(item.name), item.defaultSize.width(),
                item.defaultSize.height(), qPrintable(item.description));
        return 0;
    }
    if (args[0] == QLatin1String("all")) {
        if (args.size() < 2)
            return usage();
        const std::optional<QSize> size = args.size() > 2 ? parseSize(args[2]) : std::nullopt;
        if (args.size() > 2 && !size)
            return usage();
        QDir().mkpath(args[1]);
        bool ok = true;
        for (const Renderable &item : registry.all())
            ok = renderOne(
                     item, size.value_or(item.defaultSize), QDir(args[1]).filePath(item.name + QStringLiteral(".png")))
                && ok;
        return ok ? 0 : 1;
    }

    const Renderable *item = registry.find(args[0]);
    if (!item) {
        std::fprintf(stderr, "unknown name: %s (see: render list)\n", qPrintable(args[0]));
        return 2;
    }
    QSize size = item->defaultSize;
    QString out;
    if (args.size() == 2) {
        out = args[1];
    } else if (args.size() == 3) {
        const std::optional<QSize> parsed = parseSize(args[1]);
        if (!parsed)
            return usage();
        size = *parsed;
        out = args[2];
    } else {
        return usage();
    }
    return renderOne(*item, size, out) ? 0 : 1;
}
