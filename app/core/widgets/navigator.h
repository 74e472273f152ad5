#pragma once

// moc cannot parse the coroutine headers; it needs nothing from them.
#ifndef Q_MOC_RUN
#include "core/async/completion.h"
#endif
#include "core/theme/app_theme.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel {

class FloatingMessenger;
class RouteHost;

// What a route completes with: the value its screen popped with, or nothing when it was
// dismissed, popped without a value or removed.
using RouteResult = std::optional<QVariant>;

enum class RouteKind {
    Page, // fills the navigator and hides what is under it once it has arrived
    Dialog, // centred over a dimming barrier; the screens under it stay in view
    BottomSheet // rises from the bottom edge over a dimming barrier
};

struct Transition
{
    enum class Kind {
        FadeUpwards, // fades in while rising from 4 % of its height below its place
        Fade,
        None
    };
    Kind kind = Kind::FadeUpwards;
    int durationMs = AppTheme::pageTransitionMs;

    static Transition fadeUpwards() { return {Kind::FadeUpwards, AppTheme::pageTransitionMs}; }
    static Transition fade(int ms = 400) { return {Kind::Fade, ms}; }
    static Transition none() { return {Kind::None, 0}; }
};

struct RouteOptions
{
    RouteKind kind = RouteKind::Page;
    Transition transition = Transition::fadeUpwards();
    // Dialogs and sheets: a tap on the barrier or Escape dismisses them (the route completes
    // with nothing).
    bool barrierDismissible = true;
    // Bottom sheets: may take the full height instead of at most 9/16 of it.
    bool fullHeightSheet = false;
    QString name;
};

// The one route stack of a window. Screens are pushed on and popped off imperatively; `push`
// hands back a completion that any coroutine can await for the value the screen pops with.
// Removed screens are deleted once their exit transition ends.
class Navigator : public QWidget
{
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The navigator holding `widget`, or the root navigator when it is in none; may be null.
    static Navigator *of(const QWidget *widget);

    // Takes ownership of `screen` and shows it on top.
    Completion<RouteResult> push(QWidget *screen, RouteOptions options = {});

    // Pops the top route, completing it with `result`. The last route of the stack stays: popping
    // it does nothing and returns false.
    bool pop(RouteResult result = std::nullopt);

    // Pops the route whose screen is or contains `widget` (a dialog closing itself). Returns
    // false when it is not on this stack.
    bool popRoute(const QWidget *widget, RouteResult result = std::nullopt);

    // Whether the route holding `widget` has a screen under it to return to.
    bool canGoBack(const QWidget *widget) const;
    // A page's back action (its app bar's arrow, Escape): pops the route holding `widget` when it
    // can go back. Returns whether it did.
    bool goBack(const QWidget *widget);

    // Replaces the top route by `screen`; the replaced route completes with `resultForReplaced`.
    Completion<RouteResult> pushReplacement(
        QWidget *screen, Transition transition = Transition::fade(), RouteResult resultForReplaced = std::nullopt);

    // Shows `screen` as the only route; every other route completes with nothing.
    Completion<RouteResult> pushAndRemoveAll(QWidget *screen, Transition transition = Transition::fadeUpwards());

    int depth() const { return int(m_routes.size()); }
    QWidget *topScreen() const;
    QList<QWidget *> screens() const;
    RouteKind topKind() const;
    // Whether `widget` lies inside a route that is still on the stack (not popped or removed).
    bool isMounted(const QWidget *widget) const;
    // Whether any route is still moving in or out.
    bool isTransitioning() const;

    FloatingMessenger *messenger() const { return m_messenger; }

Q_SIGNALS:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class RouteHost;
    struct Route;

    Completion<RouteResult> pushRoute(QWidget *screen, RouteOptions options, std::function<void()> onArrived);
    Completion<RouteResult> replaceWith(
        QWidget *screen, Transition transition, std::vector<std::unique_ptr<Route>> replaced, RouteResult topResult);
    Route *routeOfWidget(const QWidget *widget) const;
    void startEnter(Route &route, const Transition &transition, std::function<void()> done = {});
    void removeRoutes(std::vector<std::unique_ptr<Route>> removed, bool animate, RouteResult topResult);
    void retireHost(RouteHost *host, bool animate);
    void updateVisibility();
    void focusTop();
    void dismiss(RouteHost *host);
    void onScreenDestroyed(QObject *screen);
    void raiseOverlays();
    void scheduleHoverSync();

    std::vector<std::unique_ptr<Route>> m_routes;
    FloatingMessenger *m_messenger;
    bool m_hoverSyncPending = false;
};

// Whether `widget` still exists and, when it lies on a route stack, its route is still there: the
// "still shown" an awaited step checks before it shows a message.
bool isStillShown(const QWidget *widget);

// The one global navigator key: the root application attaches its navigator to it, and flows
// that run outside any screen (offline logout, the switch of data mode) reach the route stack
// through it. Without a navigator, navigation through it does nothing.
class NavigatorKey
{
public:
    Navigator *currentState() const { return m_navigator.data(); }
    void attach(Navigator *navigator) { m_navigator = navigator; }

private:
    QPointer<Navigator> m_navigator;
};

extern NavigatorKey rootNavigatorKey;

} // namespace quorvel
