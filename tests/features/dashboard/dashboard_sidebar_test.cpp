#include "dashboard_test_fixture.h"

#include "core/widgets/animations.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/quorvel_scroll_behavior.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_section.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "support/pointer.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <optional>

namespace quorvel::test {
namespace {

QStringList descriptions(const QList<AuditAction> &actions)
{
    QStringList out;
    for (const AuditAction &a : actions)
        out << a.description;
    return out;
}

using DashboardSidebarTest = DashboardTest;

TEST_F(DashboardSidebarTest, TheSettingsGroupEndsWithBackupOnlyOffline)
{
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline);
        if (offline)
            goOffline();
        DashboardWindow window(container);
        auto *caption = window.sidebar()->findChild<QLabel *>(QStringLiteral("SidebarGroupLabel"));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), QStringLiteral("SETTINGS"));
        EXPECT_EQ(
            window.sidebar()->findChild<HoverableTile *>(QStringLiteral("Local Backup & Restore")) != nullptr, offline);
    }
}

// These pages used to open with no way back: the user had to end the program.
TEST_F(DashboardSidebarTest, EveryPageTheSidebarOpensGoesBackByItsArrowAndByEscape)
{
    goOffline(); // the backup tile too
    DashboardWindow window(container);
    // "Report Templates" opens its real page, with the same app bar (its own tests); "Report
    // Settings" and the backup tile open their real pages too.
    for (const QString &tileName : {QStringLiteral("Report Settings"), QStringLiteral("Local Backup & Restore"),
             QStringLiteral("Customer Support")}) {
        for (const bool byEscape : {false, true}) {
            SCOPED_TRACE(tileName.toStdString() + (byEscape ? " / Escape" : " / arrow"));
            auto *tile = window.sidebar()->findChild<HoverableTile *>(tileName);
            ASSERT_NE(tile, nullptr);
            QTest::mouseClick(tile, Qt::LeftButton);
            QCoreApplication::processEvents();
            QWidget *page = window.host.navigator()->topScreen();
            ASSERT_NE(page, window.dashboard);
            auto *bar = page->findChild<AppBar *>();
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->title(), tileName);
            QAbstractButton *back = bar->backButton();
            ASSERT_TRUE(back && back->isVisible());
            if (byEscape)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            else
                QTest::mouseClick(back, Qt::LeftButton);
            QCoreApplication::processEvents();
            EXPECT_EQ(window.host.navigator()->topScreen(), window.dashboard);
        }
    }
}

TEST_F(DashboardSidebarTest, SelectedTileKeepsItsLookWhileHoveredAndOthersTint)
{
    DashboardWindow window(container);
    HoverableTile *selected = window.sidebar()->tileFor(DashboardSection::dashboard);
    HoverableTile *other = window.sidebar()->tileFor(DashboardSection::patients);
    EXPECT_EQ(other->background(), QColor(Qt::transparent));
    selected->setHovered(true);
    other->setHovered(true);
    EXPECT_EQ(selected->background(), QColor(0xEA, 0xF1, 0xFF));
    EXPECT_EQ(other->background(), AppTheme::withOpacity(AppTheme::brandBlue, 0.08));
}

TEST_F(DashboardSidebarTest, ScrollingTheListUnderAStillPointerTakesTheTintAlong)
{
    ParkedPointer parked;
    DashboardWindow window(container, QSize(1000, 600));
    auto *scroll = window.sidebar()->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QuorvelScrollBehavior behavior; // the application installs it for every scroll area
    behavior.apply(scroll);
    HoverableTile *tile = window.sidebar()->tileFor(DashboardSection::patients);
    movePointer(tile);
    ASSERT_TRUE(tile->isHovered());

    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_FALSE(tile->isHovered());
    EXPECT_EQ(tile->background(), QColor(Qt::transparent));
    HoverableTile *now = nullptr;
    for (QWidget *w = QApplication::widgetAt(QCursor::pos()); w && !now; w = w->parentWidget())
        now = qobject_cast<HoverableTile *>(w);
    ASSERT_NE(now, nullptr);
    ASSERT_NE(now, tile);
    EXPECT_TRUE(now->isHovered()) << "the tile under the pointer now";
}

// The tile whose row stands under the pointer now, if any.
HoverableTile *tileUnderPointer()
{
    for (QWidget *w = QApplication::widgetAt(QCursor::pos()); w; w = w->parentWidget())
        if (auto *tile = qobject_cast<HoverableTile *>(w))
            return tile;
    return nullptr;
}

QList<HoverableTile *> tintedTiles(const DashboardSidebar *sidebar)
{
    QList<HoverableTile *> tinted;
    for (HoverableTile *tile : sidebar->findChildren<HoverableTile *>())
        if (tile->isHovered())
            tinted.append(tile);
    return tinted;
}

// A wheel turned over the list under a still pointer moves the tint to the tile that slid under it.
// Wherever the pointer goes next, that tile lets go of the tint: Qt sends its next leave only to the
// widget it last saw under the pointer, which was the tile that slid away.
TEST_F(DashboardSidebarTest, AfterAWheelTurnTheTintFollowsThePointerWhereverItGoes)
{
    ParkedPointer parked;
    struct Case
    {
        const char *name;
        // Where the pointer goes after the turn (a point in the window), or nowhere in it.
        std::function<std::optional<QPoint>(DashboardWindow &)> target;
        bool ontoATile;
    };
    const auto inWindow
        = [](QWidget *widget, QPoint local) { return std::optional<QPoint>(widget->mapTo(widget->window(), local)); };
    const Case cases[] = {
        {"out of the window", [](DashboardWindow &) { return std::optional<QPoint>(); }, false},
        {"onto the page beside the sidebar",
            [&](DashboardWindow &w) { return inWindow(w.sidebar(), QPoint(DashboardSidebar::kWidth + 200, 300)); },
            false},
        {"onto the brand header", [&](DashboardWindow &w) { return inWindow(w.sidebar(), QPoint(120, 10)); }, false},
        {"straight onto the logout tile",
            [&](DashboardWindow &w) { return inWindow(w.sidebar()->logoutTile(), QPoint(20, 10)); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DashboardWindow window(container, QSize(1000, 600));
        QWidget *top = window.host.window();
        auto *scroll = window.sidebar()->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        QuorvelScrollBehavior behavior; // the application installs it for every scroll area
        behavior.apply(scroll);
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the list must overflow";
        HoverableTile *first = window.sidebar()->tileFor(DashboardSection::patients);
        movePointer(first);
        ASSERT_TRUE(first->isHovered());

        // The wheel as the platform hands it over: to the window, which gives it to the widget under
        // the pointer and on up to the list.
        const QPoint global = QCursor::pos();
        QWheelEvent wheel(QPointF(top->mapFromGlobal(global)), QPointF(global), QPoint(), QPoint(0, -240), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(top->windowHandle(), &wheel);
        QCoreApplication::processEvents();
        ASSERT_GT(scroll->verticalScrollBar()->value(), 0);
        HoverableTile *slidIn = tileUnderPointer();
        ASSERT_NE(slidIn, nullptr);
        ASSERT_NE(slidIn, first);
        EXPECT_FALSE(first->isHovered()) << "the tile that slid away";
        EXPECT_EQ(tintedTiles(window.sidebar()), QList<HoverableTile *>({slidIn}));

        if (const std::optional<QPoint> to = c.target(window))
            movePointer(top, *to);
        else
            ParkedPointer::park();
        QCoreApplication::processEvents();
        const QList<HoverableTile *> expected
            = c.ontoATile ? QList<HoverableTile *>({window.sidebar()->logoutTile()}) : QList<HoverableTile *>();
        EXPECT_EQ(tintedTiles(window.sidebar()), expected);
        EXPECT_FALSE(slidIn->underMouse());
        EXPECT_EQ(slidIn->targetBackground(), QColor(Qt::transparent));
        ParkedPointer::park();
        QCoreApplication::processEvents();
    }
}

TEST_F(DashboardSidebarTest, ChoosingASectionMovesTheHighlightToTheSameTiles)
{
    DashboardWindow window(container);
    SidebarTile *home = window.sidebar()->sectionTile(DashboardSection::dashboard);
    SidebarTile *patients = window.sidebar()->sectionTile(DashboardSection::patients);
    ASSERT_NE(home, nullptr);
    ASSERT_NE(patients, nullptr);
    window.dashboard->selectSection(DashboardSection::patients);

    // The tiles are kept (so their looks can move), and end in the other look.
    ASSERT_EQ(window.sidebar()->sectionTile(DashboardSection::patients), patients);
    struct Expected
    {
        SidebarTile *tile;
        QColor background;
        QColor color;
        int weight;
    };
    for (const Expected &e : {Expected {patients, AppTheme::blueTint, AppTheme::brandBlue, 600},
             Expected {home, QColor(Qt::transparent), AppTheme::muted, 500}}) {
        SCOPED_TRACE(e.tile->item().label.toStdString());
        EXPECT_EQ(e.tile->tile()->background(), e.background);
        EXPECT_EQ(e.tile->iconColor(), e.color);
        EXPECT_EQ(e.tile->currentLabelStyle().color, e.color);
        EXPECT_EQ(e.tile->currentLabelStyle().weight, e.weight);
        EXPECT_EQ(e.tile->currentLabelStyle().size, 14);
    }
}

TEST_F(DashboardSidebarTest, TheListsScrollbarFloatsOverTheInsetInsteadOfNarrowingTheTiles)
{
    for (int height : {600, 1400}) {
        SCOPED_TRACE(height);
        DashboardWindow window(container, QSize(1000, height));
        QCoreApplication::processEvents();
        auto *scroll = window.sidebar()->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, height == 600) << "the list overflows only when short";
        // 240 less the tile's 12 on each side, whether the scrollbar shows or not.
        HoverableTile *tile = window.sidebar()->tileFor(DashboardSection::patients);
        EXPECT_EQ(tile->width(), 216);
        EXPECT_EQ(tile->mapTo(window.sidebar(), QPoint(0, 0)).x(), 12);
    }
}

// Where the window is too short for every tile (the opening size, 1440×900), the list shows that it
// goes on: a cue at its lower edge, which a click beside the tiles scrolls, and one at its upper edge
// once scrolled. At the end of the list the backup tile shows whole. Where every tile fits, no cue
// shows.
TEST_F(DashboardSidebarTest, AListTooLongForTheWindowShowsThatItGoesOn)
{
    ParkedPointer parked;
    goOffline(); // the longest list: the backup tile too
    for (const QSize size : {QSize(1280, 720), QSize(1440, 900), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.height());
        DashboardWindow window(container, size);
        QCoreApplication::processEvents();
        auto *scroll = window.sidebar()->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        QWidget *below = scroll->findChild<QWidget *>(QStringLiteral("moreBelow"));
        QWidget *above = scroll->findChild<QWidget *>(QStringLiteral("moreAbove"));
        ASSERT_TRUE(below && above);
        QScrollBar *bar = scroll->verticalScrollBar();
        const bool overflows = bar->maximum() > 0;
        EXPECT_EQ(below->isVisible(), overflows);
        EXPECT_FALSE(above->isVisible());
        for (int clicks = 0; clicks < 20 && below->isVisible(); ++clicks) {
            clickThroughWindow(below, QPoint(4, below->height() - 4));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_FALSE(below->isVisible());
        EXPECT_EQ(above->isVisible(), overflows);
        auto *backup = window.sidebar()->findChild<HoverableTile *>(QStringLiteral("Local Backup & Restore"));
        ASSERT_NE(backup, nullptr);
        const QRect shown(backup->mapTo(scroll->viewport(), QPoint(0, 0)), backup->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
        EXPECT_FALSE(above->isVisible() && above->geometry().intersects(shown.translated(scroll->viewport()->pos())));
    }
}

// At 1280×720 "Financial Sheet" stands half under the lower cue: one real click on the part that
// shows opens it, and it comes whole into view, clear of the cue.
TEST_F(DashboardSidebarTest, OneClickOnATileHalfUnderTheCueOpensIt)
{
    ParkedPointer parked;
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        if (offline)
            goOffline();
        DashboardWindow window(container, QSize(1280, 720));
        QCoreApplication::processEvents();
        auto *scroll = window.sidebar()->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        QWidget *below = scroll->findChild<QWidget *>(QStringLiteral("moreBelow"));
        HoverableTile *tile = window.sidebar()->tileFor(DashboardSection::financialSheet);
        ASSERT_TRUE(below && tile);
        const auto inScroll
            = [&](QWidget *widget) { return QRect(widget->mapTo(scroll, QPoint(0, 0)), widget->size()); };
        const QRect underCue = inScroll(tile) & below->geometry() & scroll->viewport()->geometry();
        ASSERT_TRUE(below->isVisible() && !underCue.isEmpty()) << "the tile is not half under the cue at this size";
        // On its label, where the fade covers it.
        clickThroughWindow(scroll, QPoint(inScroll(tile).left() + 60, underCue.center().y()));
        QCoreApplication::processEvents();
        EXPECT_EQ(window.dashboard->selectedSection(), DashboardSection::financialSheet);
        const QRect shown = inScroll(tile);
        EXPECT_TRUE(scroll->viewport()->geometry().contains(shown));
        EXPECT_FALSE(below->isVisible() && below->geometry().intersects(shown));
    }
}

// Animations run for real here, driven by hand through their clocks.
struct RealAnimations
{
    RealAnimations() { Animations::setInstant(false); }
    ~RealAnimations() { Animations::setInstant(true); }
};

TEST_F(DashboardSidebarTest, TileBackgroundsChangeOver150MillisecondsEasingOut)
{
    const QColor hoverTint = AppTheme::withOpacity(AppTheme::brandBlue, 0.08);
    struct Case
    {
        const char *name;
        DashboardSection section;
        bool hoveredBefore;
        std::function<void(DashboardScreen *, HoverableTile *)> change;
        QColor from;
        QColor to;
    };
    const Case cases[] = {
        {"mouse enters", DashboardSection::patients, false,
            [](DashboardScreen *, HoverableTile *tile) { tile->setHovered(true); }, QColor(Qt::transparent), hoverTint},
        {"mouse leaves", DashboardSection::patients, true,
            [](DashboardScreen *, HoverableTile *tile) { tile->setHovered(false); }, hoverTint,
            QColor(Qt::transparent)},
        {"becomes selected", DashboardSection::patients, false,
            [](DashboardScreen *screen, HoverableTile *) { screen->selectSection(DashboardSection::patients); },
            QColor(Qt::transparent), AppTheme::blueTint},
        {"selected while hovered", DashboardSection::patients, true,
            [](DashboardScreen *screen, HoverableTile *) { screen->selectSection(DashboardSection::patients); },
            hoverTint, AppTheme::blueTint},
        {"loses the selection", DashboardSection::dashboard, false,
            [](DashboardScreen *screen, HoverableTile *) { screen->selectSection(DashboardSection::reports); },
            AppTheme::blueTint, QColor(Qt::transparent)},
    };
    const qreal eased = Curves::easeOut().valueForProgress(0.5);
    ASSERT_GT(eased, 0.6) << "ease-out is well ahead of linear half-way";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DashboardWindow window(container);
        HoverableTile *tile = window.sidebar()->tileFor(c.section);
        tile->setHovered(c.hoveredBefore);
        ASSERT_EQ(tile->background(), c.from);

        RealAnimations real;
        c.change(window.dashboard, tile);
        ASSERT_EQ(window.sidebar()->tileFor(c.section), tile);
        QVariantAnimation *animation = tile->backgroundAnimation();
        ASSERT_NE(animation, nullptr);
        EXPECT_EQ(animation->duration(), 150);
        EXPECT_EQ(tile->background(), c.from) << "nothing jumps at the start";
        EXPECT_EQ(tile->targetBackground(), c.to);

        animation->setCurrentTime(75);
        // A clear end takes the other end's hue: only the opacity (and, between two colours,
        // the hue) moves, along the ease-out curve.
        const QColor mid = tile->background();
        const QColor from = c.from.alpha() == 0 ? AppTheme::withOpacity(c.to, 0) : c.from;
        const QColor to = c.to.alpha() == 0 ? AppTheme::withOpacity(c.from, 0) : c.to;
        EXPECT_NEAR(mid.alphaF(), from.alphaF() + (to.alphaF() - from.alphaF()) * eased, 0.01);
        EXPECT_NEAR(mid.redF(), from.redF() + (to.redF() - from.redF()) * eased, 0.01);
        EXPECT_NEAR(mid.blueF(), from.blueF() + (to.blueF() - from.blueF()) * eased, 0.01);

        animation->setCurrentTime(150);
        EXPECT_EQ(tile->background(), c.to);
    }
}

TEST_F(DashboardSidebarTest, TheLabelStyleChangesOver180Milliseconds)
{
    struct Case
    {
        const char *name;
        DashboardSection section;
        DashboardSection chosen;
        bool selected;
    };
    const Case cases[] = {
        {"becomes selected", DashboardSection::auditLogs, DashboardSection::auditLogs, true},
        {"loses the selection", DashboardSection::dashboard, DashboardSection::auditLogs, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DashboardWindow window(container);
        SidebarTile *tile = window.sidebar()->sectionTile(c.section);
        const TextStyle from = SidebarTile::labelStyle(!c.selected);
        const TextStyle to = SidebarTile::labelStyle(c.selected);
        EXPECT_EQ(to.color, c.selected ? AppTheme::brandBlue : AppTheme::muted);
        EXPECT_EQ(to.weight, c.selected ? 600 : 500);

        RealAnimations real;
        window.dashboard->selectSection(c.chosen);
        QVariantAnimation *animation = tile->labelAnimation();
        ASSERT_NE(animation, nullptr);
        EXPECT_EQ(animation->duration(), 180);
        EXPECT_EQ(tile->currentLabelStyle().color, from.color);
        EXPECT_EQ(tile->iconColor(), to.color) << "only the label's style is animated";

        animation->setCurrentTime(45);
        const TextStyle early = tile->currentLabelStyle();
        EXPECT_NEAR(early.color.redF(), from.color.redF() + (to.color.redF() - from.color.redF()) * 0.25, 0.01);
        EXPECT_NEAR(early.color.blueF(), from.color.blueF() + (to.color.blueF() - from.color.blueF()) * 0.25, 0.01);
        EXPECT_EQ(early.weight, from.weight) << "a weight steps over half-way";
        animation->setCurrentTime(135);
        EXPECT_EQ(tile->currentLabelStyle().weight, to.weight);

        animation->setCurrentTime(180);
        EXPECT_EQ(tile->currentLabelStyle().color, to.color);
        EXPECT_EQ(tile->currentLabelStyle().weight, to.weight);
        EXPECT_EQ(tile->currentLabelStyle().size, 14);
    }
}

TEST_F(DashboardSidebarTest, OnlineLogoutEndsOnTheSignInScreenAlone)
{
    for (bool signOutFails : {false, true}) {
        SCOPED_TRACE(signOutFails);
        auth->logoutFailure = signOutFails ? std::make_exception_ptr(std::runtime_error("network down")) : nullptr;
        audit->fail = signOutFails;
        audit->actions.clear();
        DashboardWindow window(container);
        QPointer<DashboardSidebar> sidebar = window.sidebar();
        window.host.navigator()->push(new QWidget); // a screen opened over the dashboard goes too
        runTask(sidebar->handleLogout());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        EXPECT_EQ(auth->logoutCalls, signOutFails ? 2 : 1);
        ASSERT_EQ(audit->actions.size(), 1);
        EXPECT_EQ(audit->actions[0].action, QStringLiteral("auth.logout"));
        EXPECT_EQ(audit->actions[0].entityType, QStringLiteral("session"));
        EXPECT_EQ(audit->actions[0].description, QStringLiteral("Signed out"));
        EXPECT_EQ((*audit->actions[0].metadata)["mode"], "online");
        EXPECT_EQ(window.host.navigator()->depth(), 1);
        EXPECT_EQ(window.topName(), QStringLiteral("AuthScreen"));
        EXPECT_TRUE(window.dashboard.isNull());
    }
}

TEST_F(DashboardSidebarTest, OfflineLogoutOutcomes)
{
    enum class Service { fails, succeedsFileRemoved, succeedsFileStayed, throws };
    struct Case
    {
        const char *name;
        bool lockAlreadyHeld;
        Service service;
        QString message; // the red message left on screen, if any
        bool loggedOut;
        QStringList audits;
        QStringList dialogs;
    };
    const QString started = QStringLiteral("Started logging out of Offline Mode on this PC");
    const QString incomplete
        = QStringLiteral("Logout from Offline Mode did not complete; this PC stays in Offline Mode");
    const Case cases[] = {
        {"lock held", true, Service::succeedsFileRemoved, DashboardSidebar::kLockHeldMessage, false, {},
            {"OfflineLogoutDialog"}},
        {"service fails", false, Service::fails, QStringLiteral("The safety copy could not be saved."), false,
            {started, incomplete}, {"OfflineLogoutDialog"}},
        {"service throws", false, Service::throws, DashboardSidebar::kUnexpectedMessage, false, {started},
            {"OfflineLogoutDialog"}},
        {"success", false, Service::succeedsFileRemoved, QString(), true, {started}, {"OfflineLogoutDialog"}},
        {"success, file stayed", false, Service::succeedsFileStayed, QString(), true, {started},
            {"OfflineLogoutDialog", "Logged out"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        container.read(activeDataModeProvider)->setMode(DataMode::online);
        goOffline();
        audit->actions.clear();
        service->calls.clear();
        service->throwInstead = c.service == Service::throws;
        service->result = OfflineLogoutResult {};
        service->result.ok = c.service == Service::succeedsFileRemoved || c.service == Service::succeedsFileStayed;
        service->result.message = QStringLiteral("The safety copy could not be saved.");
        service->result.liveDatabaseRemoved = c.service == Service::succeedsFileRemoved;
        ModeSwitchLock::held = c.lockAlreadyHeld;

        DashboardWindow window(container);
        // What the screen showed at the moment the owner was forgotten.
        QString topWhenOwnerCleared;
        QObject::connect(container.read(offlineOwnerProvider).get(), &OfflineOwnerNotifier::changed,
            window.host.window(), [&] { topWhenOwnerCleared = window.topName(); });
        PreAnsweredDialogs answers({QVariant(true), std::nullopt});
        runTask(window.sidebar()->handleOfflineLogout());

        EXPECT_EQ(ModeSwitchLock::held, c.lockAlreadyHeld) << "the flow releases only the lock it took";
        EXPECT_EQ(answers.answered(), c.dialogs);
        EXPECT_EQ(descriptions(audit->actions), c.audits);
        EXPECT_EQ(service->calls.size(), c.lockAlreadyHeld ? 0 : 1);
        if (!c.lockAlreadyHeld) {
            EXPECT_TRUE(service->lockHeldDuringCall);
        }
        EXPECT_EQ(window.message(), c.message);
        if (c.loggedOut) {
            EXPECT_EQ(topWhenOwnerCleared, QStringLiteral("AuthScreen")) << "the sign-in screen comes first";
            EXPECT_FALSE(container.read(offlineOwnerProvider)->record().has_value());
            EXPECT_EQ(container.read(activeDataModeProvider)->mode(), DataMode::online);
            EXPECT_EQ(window.host.navigator()->depth(), 1);
            EXPECT_EQ(window.topName(), QStringLiteral("AuthScreen"));
            EXPECT_TRUE(logContent().contains(QStringLiteral("Offline logout: Supabase start-up was not confirmed (")));
        } else {
            EXPECT_TRUE(container.read(offlineOwnerProvider)->record().has_value());
            EXPECT_EQ(container.read(activeDataModeProvider)->mode(), DataMode::offline);
            EXPECT_EQ(window.topName(), QStringLiteral("DashboardScreen")) << "the progress dialog is closed";
            ASSERT_NE(window.sidebar(), nullptr);
            EXPECT_FALSE(window.sidebar()->isLoggingOut()) << "the logout tile is usable again";
        }
        if (!c.audits.isEmpty()) {
            EXPECT_EQ((*audit->actions.last().metadata)["mode"], "offline");
        }
        if (c.service == Service::throws) {
            EXPECT_TRUE(logContent().contains(QStringLiteral("Offline logout screen: unexpected ")));
        }
        if (c.service == Service::fails && !c.lockAlreadyHeld) {
            EXPECT_EQ((*audit->actions.last().metadata)["completed"], false);
        }
        ModeSwitchLock::held = false;
    }
}

TEST_F(DashboardSidebarTest, CancelOrDismissChangesNothing)
{
    for (RouteResult answer : {RouteResult(QVariant(false)), RouteResult()}) {
        goOffline();
        DashboardWindow window(container);
        PreAnsweredDialogs answers({answer});
        runTask(window.sidebar()->handleOfflineLogout());
        EXPECT_TRUE(audit->actions.isEmpty());
        EXPECT_TRUE(service->calls.isEmpty());
        EXPECT_FALSE(window.sidebar()->isLoggingOut());
        EXPECT_FALSE(window.sidebar()->isConfirmingLogout());
        EXPECT_FALSE(ModeSwitchLock::held);
    }
}

TEST_F(DashboardSidebarTest, TwoQuickTapsOpenOneConfirmation)
{
    goOffline();
    DashboardWindow window(container);
    DashboardSidebar *sidebar = window.sidebar();
    const int before = window.host.navigator()->depth();
    fireAndForget(sidebar->handleOfflineLogout(), QStringLiteral("first"));
    fireAndForget(sidebar->handleOfflineLogout(), QStringLiteral("second"));
    EXPECT_EQ(window.host.navigator()->depth(), before + 1);
    EXPECT_TRUE(sidebar->isConfirmingLogout());
    window.host.navigator()->pop(QVariant(false));
    QCoreApplication::processEvents();
    EXPECT_FALSE(sidebar->isConfirmingLogout());
    EXPECT_TRUE(service->calls.isEmpty());
}

TEST_F(DashboardSidebarTest, OfflineWithoutAnOwnerLogoutDoesNothing)
{
    goOffline(false);
    DashboardWindow window(container);
    PreAnsweredDialogs answers({QVariant(true)});
    runTask(window.sidebar()->handleOfflineLogout());
    EXPECT_TRUE(answers.answered().isEmpty());
    EXPECT_TRUE(service->calls.isEmpty());
}

// The dashboard rebuilds its sidebar when the window crosses 600 pixels: a logout under way goes
// on through the root navigator, which outlives the sidebar it started from.
TEST_F(DashboardSidebarTest, ALogoutOutlivesTheSidebarItStartedFrom)
{
    enum class Flow { online, offlineFails, offlineThrows };
    const struct
    {
        const char *name;
        Flow flow;
        QString top;
        QString message;
    } cases[] = {
        {"online", Flow::online, QStringLiteral("AuthScreen"), QString()},
        {"offline, refused", Flow::offlineFails, QStringLiteral("DashboardScreen"),
            QStringLiteral("The safety copy could not be saved.")},
        {"offline, unexpected", Flow::offlineThrows, QStringLiteral("DashboardScreen"),
            DashboardSidebar::kUnexpectedMessage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        container.read(activeDataModeProvider)->setMode(DataMode::online);
        if (c.flow != Flow::online)
            goOffline();
        Completion<void> gate;
        auth->logoutGate = gate;
        service->gate = gate;
        service->throwInstead = c.flow == Flow::offlineThrows;
        service->result = OfflineLogoutResult {};
        service->result.message = QStringLiteral("The safety copy could not be saved.");
        DashboardWindow window(container);
        QPointer<DashboardSidebar> first = window.sidebar();
        PreAnsweredDialogs answers({QVariant(true)});
        QCoro::Task<> loggingOut = c.flow == Flow::online ? first->handleLogout() : first->handleOfflineLogout();
        QCoreApplication::processEvents();

        window.host.window()->resize(500, 700);
        ASSERT_TRUE(processEventsUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return first.isNull();
        })) << "the narrow layout has its own sidebar";
        gate.setValue();
        runTask(std::move(loggingOut));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        EXPECT_EQ(window.topName(), c.top);
        EXPECT_EQ(window.message(), c.message);
        EXPECT_FALSE(ModeSwitchLock::held);
        auth->logoutGate.reset();
        service->gate.reset();
        service->throwInstead = false;
    }
}

TEST_F(DashboardSidebarTest, TheLogoutConfirmationSaysWhereWaitingItemsGo)
{
    QStringList texts;
    auto *withWaiting = buildOfflineLogoutDialog(3);
    for (const QLabel *label : withWaiting->findChildren<QLabel *>())
        texts << label->text();
    delete withWaiting;
    const qsizetype shownWithWaiting = texts.size();
    const QString extra = texts.filter(QStringLiteral("item(s)")).value(0);
    EXPECT_TRUE(extra.startsWith(QStringLiteral("3 item(s)"))) << extra.toStdString();
    EXPECT_TRUE(extra.contains(QStringLiteral("your lab's backend"))) << extra.toStdString();
    EXPECT_TRUE(extra.contains(QStringLiteral("stay only in the safety copy"))) << extra.toStdString();
    EXPECT_FALSE(extra.contains(QStringLiteral("will not reach Quorvel"))) << extra.toStdString();
    // The first point, as it stands, says what stays behind in the copy.
    EXPECT_TRUE(
        texts.join(QLatin1Char('\n')).contains(QStringLiteral("Anything still waiting to sync stays in that copy")));

    auto *nothingWaiting = buildOfflineLogoutDialog(0);
    EXPECT_EQ(nothingWaiting->findChildren<QLabel *>().size(), shownWithWaiting - 1) << "no extra point";
    delete nothingWaiting;
}

} // namespace
} // namespace quorvel::test
