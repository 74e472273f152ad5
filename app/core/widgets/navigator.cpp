#include "core/widgets/navigator.h"

#include "core/widgets/animations.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/hover_sync.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <array>

namespace quorvel {

NavigatorKey rootNavigatorKey;

namespace {
constexpr int kDialogTransitionMs = 150;
constexpr int kSheetEnterMs = 250;
constexpr int kSheetExitMs = 200;
constexpr int kDialogInsetH = 40;
constexpr int kDialogInsetV = 24;
constexpr int kSheetMaxWidth = 640;
} // namespace

// One route's place in the navigator: a full-size layer that holds the screen and, for dialogs
// and sheets, paints the barrier and closes on a tap outside the content.
class RouteHost : public QWidget
{
public:
    RouteHost(Navigator *navigator, QWidget *screen, const RouteOptions &options)
        : QWidget(navigator)
        , m_navigator(navigator)
        , m_screen(screen)
        , m_options(options)
        , m_fadesCard(options.kind == RouteKind::Dialog && !screen->graphicsEffect())
    {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_NoSystemBackground, m_options.kind != RouteKind::Page);
        screen->setParent(this);
        screen->show();
    }

    QWidget *screen() const { return m_screen; }
    const RouteOptions &options() const { return m_options; }
    bool isOverlay() const { return m_options.kind != RouteKind::Page; }
    qreal progress() const { return m_progress; }
    bool leaving() const { return m_leaving; }
    void setLeaving() { m_leaving = true; }
    bool isAnimating() const { return bool(m_animation); }

    // Moves the route's transition to `target` (0 gone, 1 in place) from wherever it stands.
    void animateTo(qreal target, const Transition &transition, std::function<void()> done)
    {
        if (m_animation)
            m_animation->stop();
        int ms = transition.durationMs;
        if (m_options.kind == RouteKind::Dialog)
            ms = kDialogTransitionMs;
        else if (m_options.kind == RouteKind::BottomSheet)
            ms = target > m_progress ? kSheetEnterMs : kSheetExitMs;
        if (transition.kind == Transition::Kind::None && m_options.kind == RouteKind::Page)
            ms = 0;
        // A route turned back halfway takes only the time its remaining way needs.
        ms = int(ms * std::abs(target - m_progress));
        m_transition = transition;
        m_animation = animateValue(
            this, m_progress, target, ms,
            [this](qreal value) {
                m_progress = value;
                apply();
            },
            [this, done = std::move(done)] {
                m_animation = nullptr; // settled, before anyone asks
                if (done)
                    done();
            });
    }

    void setProgress(qreal progress)
    {
        m_progress = progress;
        apply();
    }

    QRect contentRect() const
    {
        const QRect area = rect();
        if (!m_screen)
            return area;
        switch (m_options.kind) {
        case RouteKind::Page:
            return area;
        case RouteKind::Dialog: {
            const QRect inner = area.adjusted(kDialogInsetH, kDialogInsetV, -kDialogInsetH, -kDialogInsetV);
            int w = qMin(m_screen->sizeHint().width(), inner.width());
            w = qBound(qMin(m_screen->minimumSizeHint().width(), inner.width()), w,
                qMin(m_screen->maximumWidth(), inner.width()));
            int h = m_screen->hasHeightForWidth() ? m_screen->heightForWidth(w) : m_screen->sizeHint().height();
            h = qMin(h, inner.height());
            return QRect(inner.x() + (inner.width() - w) / 2, inner.y() + (inner.height() - h) / 2, w, h);
        }
        case RouteKind::BottomSheet: {
            const int w = qMin(area.width(), qMin(kSheetMaxWidth, m_screen->maximumWidth()));
            int h = m_screen->hasHeightForWidth() ? m_screen->heightForWidth(w) : m_screen->sizeHint().height();
            // A sheet takes at most 9/16 of the height unless it asked for the full height.
            h = qMin(h, m_options.fullHeightSheet ? area.height() : area.height() * 9 / 16);
            const qreal eased = Curves::easeOutCubic().valueForProgress(m_progress);
            const int y = area.bottom() + 1 - int(std::round(h * eased));
            return QRect(area.x() + (area.width() - w) / 2, y, w, h);
        }
        }
        return area;
    }

    void layoutContent()
    {
        if (m_screen)
            m_screen->setGeometry(contentRect());
    }

    void apply()
    {
        const QRect full = m_navigator->rect();
        if (m_options.kind == RouteKind::Page) {
            int offset = 0;
            qreal opacity = 1.0;
            switch (m_transition.kind) {
            case Transition::Kind::FadeUpwards:
                opacity = Curves::easeOut().valueForProgress(m_progress);
                offset = int(
                    std::round(full.height() * 0.04 * (1.0 - Curves::easeOutCubic().valueForProgress(m_progress))));
                break;
            case Transition::Kind::Fade:
                opacity = m_progress;
                break;
            case Transition::Kind::None:
                break;
            }
            setGeometry(full.translated(0, offset));
            setOpacity(opacity);
        } else if (m_options.kind == RouteKind::Dialog) {
            setGeometry(full);
            fadeDialog(Curves::easeOut().valueForProgress(m_progress));
        } else {
            setGeometry(full);
            setOpacity(1.0);
        }
        layoutContent();
        update();
    }

protected:
    void resizeEvent(QResizeEvent *) override { layoutContent(); }

    bool event(QEvent *event) override
    {
        // The screen asked for another size (a dialog or sheet whose content grew or shrank):
        // place it again.
        if (event->type() == QEvent::LayoutRequest) {
            layoutContent();
            update();
        }
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (!isOverlay()) {
            // Pages are white underneath their screen, so one fading in covers the one under it.
            // Painted here rather than auto-filled: an auto-filled layer counts as opaque, and the
            // window under it would never be asked to paint.
            painter.fillRect(rect(), AppTheme::white);
            return;
        }
        QColor barrier = AppTheme::barrier;
        if (m_options.kind == RouteKind::BottomSheet)
            barrier.setAlphaF(barrier.alphaF() * float(m_progress));
        const QRectF card = contentRect();
        // While a dialog's card fades by itself, the barrier and shadow leave its place out, so it
        // shows the screen beneath as it did when the whole layer faded.
        const FadeCut *cut = m_dialogOpacity < 1.0 ? &fadeCut(card) : nullptr;
        if (cut) {
            painter.setOpacity(m_dialogOpacity);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(cut->barrier, barrier);
        } else {
            painter.fillRect(rect(), barrier);
        }
        if (m_options.kind == RouteKind::Dialog && m_screen) {
            // A soft shadow under the dialog card.
            painter.setRenderHint(QPainter::Antialiasing);
            for (int ring = 0; ring < kShadowRings; ++ring)
                painter.fillPath(cut ? cut->shadow[ring] : shadowRing(card, ring), QColor(0, 0, 0, 6));
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (isOverlay() && !contentRect().contains(event->position().toPoint())) {
            event->accept();
            if (m_options.barrierDismissible && !m_leaving)
                m_navigator->dismiss(this);
            return;
        }
        QWidget::mousePressEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (isOverlay() && event->key() == Qt::Key_Escape) {
            event->accept();
            if (m_options.barrierDismissible && !m_leaving)
                m_navigator->dismiss(this);
            return;
        }
        // Escape is a pushed page's back action, as its app bar's arrow is.
        if (event->key() == Qt::Key_Escape && !m_leaving && m_navigator->goBack(this)) {
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    void setOpacity(qreal opacity) { fadeWidget(this, opacity); }

    // A dialog fades its card alone, and paints its barrier and shadow at the same opacity. An
    // opacity effect on the whole layer would draw the full window into a pixmap at every frame of
    // the fade (tens of milliseconds on the UI thread per frame, twice while one dialog replaces
    // another). A card with an effect of its own is faded with its layer.
    void fadeDialog(qreal opacity)
    {
        if (!m_fadesCard || !m_screen) {
            setOpacity(opacity);
            return;
        }
        m_dialogOpacity = opacity >= 0.999 ? 1.0 : opacity;
        fadeWidget(m_screen, m_dialogOpacity);
    }

    static constexpr int kShadowRings = 8;

    static QPainterPath shadowRing(const QRectF &card, int ring)
    {
        const qreal grow = (ring + 1) * 1.5;
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-grow, -grow + 3, grow, grow + 3), AppTheme::dialogRadius + grow,
            AppTheme::dialogRadius + grow);
        return path;
    }

    // The barrier and the shadow's rings with the card's place left out, cut once for each place
    // of the card (cutting paths at every frame would cost what the fade saves).
    struct FadeCut
    {
        QRectF area;
        QRectF card;
        QPainterPath barrier;
        std::array<QPainterPath, kShadowRings> shadow;
    };

    const FadeCut &fadeCut(const QRectF &card)
    {
        if (m_cut.card != card || m_cut.area != QRectF(rect())) {
            QPainterPath hole;
            hole.addRoundedRect(card, AppTheme::dialogRadius, AppTheme::dialogRadius);
            m_cut.area = rect();
            m_cut.card = card;
            m_cut.barrier = QPainterPath();
            m_cut.barrier.setFillRule(Qt::OddEvenFill);
            m_cut.barrier.addRect(m_cut.area);
            m_cut.barrier.addPath(hole);
            for (int ring = 0; ring < kShadowRings; ++ring)
                m_cut.shadow[ring] = shadowRing(card, ring).subtracted(hole);
        }
        return m_cut;
    }

    static void fadeWidget(QWidget *widget, qreal opacity)
    {
        if (opacity >= 0.999) {
            if (widget->graphicsEffect())
                widget->setGraphicsEffect(nullptr);
            return;
        }
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(widget);
            widget->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    }

    Navigator *m_navigator;
    QPointer<QWidget> m_screen;
    RouteOptions m_options;
    Transition m_transition;
    qreal m_progress = 0;
    qreal m_dialogOpacity = 1.0; // while a dialog's card fades by itself
    bool m_fadesCard; // a dialog whose card has no effect of its own
    FadeCut m_cut;
    bool m_leaving = false;
    QPointer<QVariantAnimation> m_animation;
};

struct Navigator::Route
{
    QPointer<RouteHost> host;
    QPointer<QWidget> screen;
    RouteOptions options;
    Completion<RouteResult> completion;
    QPointer<QWidget> focusBefore; // where focus was in this route when another covered it
};

Navigator::Navigator(QWidget *parent)
    : QWidget(parent)
    , m_messenger(new FloatingMessenger(this))
{ }

Navigator::~Navigator()
{
    // Awaiting code learns that its route is gone, after this navigator is, so it cannot reach
    // into a half-destroyed stack.
    std::vector<Completion<RouteResult>> pending;
    for (auto &route : m_routes) {
        if (route->screen)
            disconnect(route->screen, &QObject::destroyed, this, &Navigator::onScreenDestroyed);
        pending.push_back(route->completion);
    }
    m_routes.clear();
    if (!pending.empty()) {
        QTimer::singleShot(0, QCoreApplication::instance(), [pending]() mutable {
            for (auto &completion : pending)
                completion.setValue(RouteResult());
        });
    }
}

bool isStillShown(const QWidget *widget)
{
    if (!widget)
        return false;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<const Navigator *>(w))
            return navigator->isMounted(widget);
    }
    return true;
}

Navigator *Navigator::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *navigator = qobject_cast<Navigator *>(const_cast<QWidget *>(w)))
            return navigator;
    }
    return rootNavigatorKey.currentState();
}

Completion<RouteResult> Navigator::push(QWidget *screen, RouteOptions options)
{
    return pushRoute(screen, std::move(options), {});
}

Completion<RouteResult> Navigator::pushRoute(QWidget *screen, RouteOptions options, std::function<void()> onArrived)
{
    if (!m_routes.empty()) {
        Route &below = *m_routes.back();
        QWidget *focus = focusWidget();
        if (focus && below.host && below.host->isAncestorOf(focus))
            below.focusBefore = focus;
    }
    auto route = std::make_unique<Route>();
    route->screen = screen;
    route->options = options;
    route->host = new RouteHost(this, screen, options);
    connect(screen, &QObject::destroyed, this, &Navigator::onScreenDestroyed);
    Route &added = *route;
    m_routes.push_back(std::move(route));
    added.host->setProgress(0);
    added.host->show();
    raiseOverlays();
    Completion<RouteResult> completion = added.completion;
    focusTop();
    Q_EMIT routesChanged();
    startEnter(added, options.transition, std::move(onArrived));
    return completion;
}

void Navigator::startEnter(Route &route, const Transition &transition, std::function<void()> done)
{
    QPointer<RouteHost> host = route.host;
    route.host->animateTo(1.0, transition, [this, host, done = std::move(done)] {
        if (done)
            done();
        if (host)
            updateVisibility();
    });
    updateVisibility();
}

bool Navigator::pop(RouteResult result)
{
    if (m_routes.size() <= 1)
        return false;
    std::vector<std::unique_ptr<Route>> removed;
    removed.push_back(std::move(m_routes.back()));
    m_routes.pop_back();
    removeRoutes(std::move(removed), true, std::move(result));
    return true;
}

bool Navigator::canGoBack(const QWidget *widget) const
{
    const Route *route = routeOfWidget(widget);
    return route && route != m_routes.front().get();
}

bool Navigator::goBack(const QWidget *widget)
{
    return canGoBack(widget) && popRoute(widget);
}

bool Navigator::popRoute(const QWidget *widget, RouteResult result)
{
    Route *route = routeOfWidget(widget);
    if (!route)
        return false;
    if (route == m_routes.back().get())
        return pop(std::move(result));
    auto it = std::find_if(m_routes.begin(), m_routes.end(), [route](const auto &r) { return r.get() == route; });
    std::vector<std::unique_ptr<Route>> removed;
    removed.push_back(std::move(*it));
    m_routes.erase(it);
    removeRoutes(std::move(removed), false, std::move(result));
    return true;
}

Completion<RouteResult> Navigator::pushReplacement(
    QWidget *screen, Transition transition, RouteResult resultForReplaced)
{
    std::vector<std::unique_ptr<Route>> replaced;
    if (!m_routes.empty()) {
        replaced.push_back(std::move(m_routes.back()));
        m_routes.pop_back();
    }
    return replaceWith(screen, transition, std::move(replaced), std::move(resultForReplaced));
}

Completion<RouteResult> Navigator::pushAndRemoveAll(QWidget *screen, Transition transition)
{
    std::vector<std::unique_ptr<Route>> removed = std::move(m_routes);
    m_routes.clear();
    return replaceWith(screen, transition, std::move(removed), std::nullopt);
}

Completion<RouteResult> Navigator::replaceWith(
    QWidget *screen, Transition transition, std::vector<std::unique_ptr<Route>> replaced, RouteResult topResult)
{
    // The replaced screens stay in view under the incoming one until its transition ends.
    std::vector<QPointer<RouteHost>> hosts;
    for (auto &route : replaced) {
        if (route->host) {
            route->host->setLeaving();
            hosts.push_back(route->host);
        }
        route->host = nullptr;
    }
    RouteOptions options;
    options.transition = transition;
    Completion<RouteResult> completion = pushRoute(screen, options, [this, hosts] {
        for (const auto &host : hosts)
            retireHost(host, false);
    });
    removeRoutes(std::move(replaced), false, std::move(topResult));
    return completion;
}

void Navigator::removeRoutes(std::vector<std::unique_ptr<Route>> removed, bool animate, RouteResult topResult)
{
    for (auto &route : removed) {
        if (route->screen)
            disconnect(route->screen, &QObject::destroyed, this, &Navigator::onScreenDestroyed);
        if (route->host) {
            route->host->setLeaving();
            retireHost(route->host, animate);
        }
    }
    updateVisibility();
    focusTop();
    Q_EMIT routesChanged();
    // Completing resumes awaiting code, so it comes last, once the stack is consistent. The top
    // removed route gets the result; any others end with nothing.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        if (it == removed.rbegin())
            (*it)->completion.setValue(topResult);
        else
            (*it)->completion.setValue(RouteResult());
    }
}

void Navigator::retireHost(RouteHost *host, bool animate)
{
    if (!host)
        return;
    QPointer<RouteHost> guard = host;
    const auto finish = [this, guard] {
        if (guard) {
            guard->hide();
            guard->deleteLater();
        }
        scheduleHoverSync();
    };
    if (!animate) {
        finish();
        return;
    }
    host->raise();
    raiseOverlays();
    host->animateTo(0.0, host->options().transition, finish);
}

void Navigator::updateVisibility()
{
    // From the top down, everything is in view until a page that has fully arrived covers the rest.
    bool covered = false;
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
        RouteHost *host = (*it)->host;
        if (!host)
            continue;
        host->setVisible(!covered);
        if (!host->isOverlay() && host->progress() >= 1.0 && !host->isAnimating())
            covered = true;
    }
    scheduleHoverSync();
}

void Navigator::scheduleHoverSync()
{
    // A page covered or uncovered under a still pointer keeps the hover of the page it showed
    // before; once the stack has settled, hover follows what the pointer is over now.
    if (m_hoverSyncPending)
        return;
    m_hoverSyncPending = true;
    QTimer::singleShot(0, this, [this] {
        m_hoverSyncPending = false;
        syncHover(this);
    });
}

void Navigator::focusTop()
{
    if (m_routes.empty())
        return;
    Route &top = *m_routes.back();
    if (!top.host)
        return;
    if (top.focusBefore && top.host->isAncestorOf(top.focusBefore) && top.focusBefore->isVisible()) {
        top.focusBefore->setFocus(Qt::OtherFocusReason);
        return;
    }
    top.host->setFocus(Qt::OtherFocusReason);
}

void Navigator::dismiss(RouteHost *host)
{
    if (!m_routes.empty() && m_routes.back()->host == host)
        pop(std::nullopt);
}

void Navigator::onScreenDestroyed(QObject *screen)
{
    auto it = std::find_if(m_routes.begin(), m_routes.end(),
        [screen](const auto &r) { return r->screen == nullptr || r->screen == screen; });
    if (it == m_routes.end())
        return;
    std::vector<std::unique_ptr<Route>> removed;
    removed.push_back(std::move(*it));
    m_routes.erase(it);
    removeRoutes(std::move(removed), false, std::nullopt);
}

void Navigator::raiseOverlays()
{
    m_messenger->raise();
}

Navigator::Route *Navigator::routeOfWidget(const QWidget *widget) const
{
    for (const auto &route : m_routes) {
        if (route->host && (route->host == widget || route->host->isAncestorOf(widget)))
            return route.get();
    }
    return nullptr;
}

QWidget *Navigator::topScreen() const
{
    return m_routes.empty() ? nullptr : m_routes.back()->screen.data();
}

QList<QWidget *> Navigator::screens() const
{
    QList<QWidget *> out;
    for (const auto &route : m_routes)
        out.append(route->screen.data());
    return out;
}

RouteKind Navigator::topKind() const
{
    return m_routes.empty() ? RouteKind::Page : m_routes.back()->options.kind;
}

bool Navigator::isMounted(const QWidget *widget) const
{
    return widget && routeOfWidget(widget) != nullptr;
}

bool Navigator::isTransitioning() const
{
    for (QObject *child : children()) {
        if (auto *host = dynamic_cast<RouteHost *>(child); host && (host->isAnimating() || host->leaving()))
            return true;
    }
    return false;
}

void Navigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (QObject *child : children()) {
        if (auto *host = dynamic_cast<RouteHost *>(child))
            host->apply();
    }
    m_messenger->raise();
}

bool Navigator::focusNextPrevChild(bool next)
{
    // Tab cycles within the top route: a dialog keeps focus away from the screen under it.
    if (m_routes.empty() || !m_routes.back()->host)
        return QWidget::focusNextPrevChild(next);
    RouteHost *host = m_routes.back()->host;
    QWidget *start = focusWidget();
    if (!start || !host->isAncestorOf(start))
        start = host;
    QWidget *candidate = start;
    for (int guard = 0; guard < 10000; ++guard) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (!candidate || candidate == start)
            break;
        if (candidate != host && host->isAncestorOf(candidate) && (candidate->focusPolicy() & Qt::TabFocus)
            && candidate->isVisible() && candidate->isEnabled() && !candidate->focusProxy()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return true;
}

} // namespace quorvel
