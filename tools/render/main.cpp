// The screen renderer.
//   render list                        the names it can draw, with their default sizes
//   render <name> [WxH] <out.png>      draws one at its default size or the one given
//   render all <folder> [WxH]          draws every one into <folder>/<name>.png
//   render fit <WxH>...                checks everything it can draw at each size: a dialog's card
//                                      in the window, its actions and titles whole, no label cut;
//                                      on every screen no text cut ("…") while its row has room
// It runs offscreen with instant animations, so the pictures are the settled screens.

#include "app.h"
#include "core/config/app_paths.h"
#include "core/di/app_container.h"
#include "core/widgets/animations.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/navigator.h"
#include "cut_text_check.h"
#include "render_registry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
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

// Builds `item` in a fresh root window of `size`, shows it settled and hands it to `use`.
template<typename Use>
auto showBuilt(const Renderable &item, QSize size, Use use)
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
    return use(window);
}

// The actions a form or a question is there for: they must be in view without scrolling.
bool isMainAction(const QAbstractButton *button)
{
    static const QRegularExpression verbs(
        QStringLiteral("^(Save|Create|Update|Record|Submit|Confirm|Switch|Send|Restore|Delete)\\b"));
    return verbs.match(button->text().trimmed()).hasMatch();
}

QString describe(const QWidget *widget)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return QStringLiteral("button \"%1\"").arg(button->text());
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return QStringLiteral("label \"%1\"").arg(label->text().left(60));
    return QString::fromLatin1(widget->metaObject()->className());
}

// What a user could not see or reach in the dialogs shown in `window`.
QStringList dialogFaults(QWidget &window)
{
    QStringList faults;
    const QRect windowRect = window.rect();
    QList<Navigator *> navigators = window.findChildren<Navigator *>();
    for (Navigator *navigator : navigators) {
        // The card is the dialog's screen or lies inside it (DialogCard has no meta-object of its own).
        QWidget *screen = navigator->topScreen();
        auto *card = dynamic_cast<DialogCard *>(screen);
        for (QWidget *inner : screen ? screen->findChildren<QWidget *>() : QList<QWidget *>()) {
            if (!card)
                card = dynamic_cast<DialogCard *>(inner);
        }
        if (navigator->topKind() != RouteKind::Dialog || !card || !card->isVisible())
            continue;
        const QString name = card->objectName().isEmpty() ? QStringLiteral("dialog") : card->objectName();
        const QRect cardRect(card->mapTo(&window, QPoint(0, 0)), card->size());
        if (!windowRect.contains(cardRect))
            faults << QStringLiteral("%1: the card (%2,%3 %4x%5) leaves the window")
                          .arg(name)
                          .arg(cardRect.x())
                          .arg(cardRect.y())
                          .arg(cardRect.width())
                          .arg(cardRect.height());
        // What lies in the scrolling body is seen through its viewport; the rest through the card.
        const auto *scroll = card->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
        const QWidget *viewport = scroll ? scroll->viewport() : nullptr;
        for (QWidget *widget : card->findChildren<QWidget *>()) {
            if (!widget->isVisible() || widget->width() <= 0)
                continue;
            const bool inBody = viewport && viewport->isAncestorOf(widget);
            const QWidget *frame = inBody ? viewport : card;
            const QRect seen(widget->mapTo(frame, QPoint(0, 0)), widget->size());
            if (const auto *button = qobject_cast<QAbstractButton *>(widget)) {
                if (isMainAction(button) && !frame->rect().contains(seen))
                    faults << QStringLiteral("%1: %2 is out of view").arg(name, describe(widget));
            } else if (const auto *label = qobject_cast<QLabel *>(widget)) {
                if (!label->wordWrap() && label->pixmap().isNull() && !label->text().isEmpty()
                    && label->sizeHint().width() > label->width() + 1)
                    faults << QStringLiteral("%1: %2 is cut (%3 of %4 px)")
                                  .arg(name, describe(widget))
                                  .arg(label->width())
                                  .arg(label->sizeHint().width());
            }
        }
    }
    return faults;
}

bool save(QWidget &window, const Renderable &item, QSize size, const QString &outPath)
{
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

// Builds `item` in a fresh root window of `size`, and saves what it shows.
bool renderOne(const Renderable &item, QSize size, const QString &outPath)
{
    return showBuilt(item, size, [&](QWidget &window) { return save(window, item, size, outPath); });
}

int usage()
{
    std::fprintf(stderr,
        "usage: render list | render <name> [WxH] <out.png> | render all <folder> [WxH] | render fit <WxH>...\n");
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

    if (args[0] == QLatin1String("fit")) {
        QList<QSize> sizes;
        for (const QString &arg : args.mid(1)) {
            const std::optional<QSize> size = parseSize(arg);
            if (!size)
                return usage();
            sizes << *size;
        }
        if (sizes.isEmpty())
            return usage();
        int faults = 0;
        for (const Renderable &item : registry.all()) {
            for (const QSize size : sizes) {
                const QStringList found = showBuilt(
                    item, size, [](QWidget &window) { return dialogFaults(window) + cutTextFaults(window); });
                for (const QString &fault : found)
                    std::printf(
                        "%s at %dx%d: %s\n", qPrintable(item.name), size.width(), size.height(), qPrintable(fault));
                faults += int(found.size());
            }
        }
        std::printf("%d fault(s)\n", faults);
        return faults == 0 ? 0 : 1;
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
