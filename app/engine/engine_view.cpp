#include "engine_view.h"

#include "app.h"
#include "core/async/shared_task.h"
#include "core/async/worker_pools.h"
#include "core/di/app_container.h"
#include "startup.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace quorvel {

namespace {

EngineView::Preparation &preparation()
{
    static EngineView::Preparation prepare;
    return prepare;
}

// The host speaks in device pixels, the widgets in device-independent ones.
QSize logicalSize(QSize physical)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    return (QSizeF(physical) / ratio).toSize();
}

using Place = std::function<void(std::unique_ptr<QuorvelApp>)>;

// The root application becomes the root widget's only child, filling it.
Place placeInto(QPointer<QWidget> root)
{
    return [root](std::unique_ptr<QuorvelApp> app) {
        if (!root)
            return; // the view went while start-up was waiting
        QuorvelApp *child = app.release();
        root->layout()->addWidget(child);
        child->show();
    };
}

// The container is shared with the start-up so that a view dropped while start-up still waits
// leaves it the services it resumes into.
QCoro::Task<> startInView(std::shared_ptr<AppContainer> container, Place place)
{
    QCoro::Task<> started = startApplication(*container, std::move(place));
    co_await std::move(started);
}

} // namespace

void EngineView::setPreparationForTesting(Preparation prepare)
{
    preparation() = std::move(prepare);
}

EngineView::EngineView(QSize physicalSize)
    : m_container(std::make_shared<AppContainer>())
{
    auto *root = new QWidget;
    m_root = root;
    root->setObjectName(QStringLiteral("engineViewRoot"));
    root->setWindowFlag(Qt::FramelessWindowHint);
    // A window of its own from the start: the host embeds it by its native handle.
    root->setAttribute(Qt::WA_NativeWindow);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    root->resize(logicalSize(physicalSize));
    root->winId();
    watchFrames();
#ifndef Q_OS_WIN
    // Without a host window to join, the view shows at once. On Windows it shows once the host has
    // made it a child (followHost), so it never flashes up as a window of its own.
    root->show();
#endif

    if (const Preparation &prepare = preparation())
        prepare(*m_container);
    fireAndForget(startInView(m_container, placeInto(m_root)), QStringLiteral("EngineView: start-up"));
}

EngineView::~EngineView()
{
    m_nextFrame = nullptr;
    // Screens first, then the services they use; the host's own window is the host's to destroy.
    delete m_root;
    // Work still running on our threads may use the services.
    WorkerPools::waitForIdle();
    m_container.reset();
    delete m_host;
}

std::uintptr_t EngineView::nativeWindow() const
{
    return m_root ? std::uintptr_t(m_root->winId()) : 0;
}

std::optional<std::intptr_t> EngineView::handleMessage(void *, unsigned, std::uintptr_t, std::intptr_t)
{
    followHost();
    // Qt answers the messages of its own window itself, and the host keeps that window over its
    // client area (its WM_SIZE moves it; Qt follows the native size): nothing of the top-level
    // window's is consumed here.
    return std::nullopt;
}

void EngineView::setNextFrameCallback(std::function<void()> callback)
{
    followHost();
    m_nextFrame = std::move(callback);
}

void EngineView::forceRedraw()
{
    followHost();
    if (!m_root)
        return;
    // The root is covered by the root application, so an update of the root alone paints nothing:
    // every widget is marked, and the next update request paints them all.
    m_root->update();
    for (QWidget *widget : m_root->findChildren<QWidget *>())
        widget->update();
    // A view that cannot be seen (the host shows its window only after a frame) paints nothing and
    // may be sent no update at all; its widgets are ready, and Qt paints them the moment the window
    // appears, so the frame counts as drawn once the work queued so far is done.
    if (m_nextFrame && !canBeSeen())
        queueFrame();
}

bool EngineView::canBeSeen() const
{
    if (!m_root || !m_root->isVisible())
        return false;
#ifdef Q_OS_WIN
    // Shown as far as Qt knows, the view is seen only once the host's window is shown too.
    return IsWindowVisible(reinterpret_cast<HWND>(m_root->winId()));
#else
    return true;
#endif
}

void EngineView::reloadFonts()
{
    // Setting the application font again makes every widget resolve its font anew and lay itself
    // out, which is what a change in the system's fonts needs of the view.
    QApplication::setFont(QApplication::font());
    forceRedraw();
}

void EngineView::watchFrames()
{
    m_root->installEventFilter(this);
    if (QWindow *window = m_root->windowHandle())
        window->installEventFilter(this);
}

bool EngineView::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_nextFrame || m_frameQueued)
        return false;
    // Widgets paint synchronously while Qt handles these two events: an update request brings the
    // view up to date, an exposure paints what became visible.
    const bool updated = watched == m_root && event->type() == QEvent::UpdateRequest;
    const bool exposed = event->type() == QEvent::Expose && m_root && watched == m_root->windowHandle()
        && m_root->windowHandle()->isExposed();
    if (updated || exposed)
        queueFrame();
    return false;
}

void EngineView::queueFrame()
{
    if (m_frameQueued)
        return;
    // The frame is done once the event being handled is: the callback runs after it.
    m_frameQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { frameDrawn(); }, Qt::QueuedConnection);
}

void EngineView::frameDrawn()
{
    m_frameQueued = false;
    if (std::function<void()> callback = std::exchange(m_nextFrame, nullptr))
        callback();
}

void EngineView::followHost()
{
#ifdef Q_OS_WIN
    if (m_host || !m_root)
        return;
    const HWND own = reinterpret_cast<HWND>(m_root->winId());
    const HWND parent = GetAncestor(own, GA_PARENT);
    if (!parent || parent == GetDesktopWindow())
        return;
    // The host made our window its child with SetParent, leaving it the style of a top-level
    // window. Qt does the parenting again itself, so that it knows the window is a child: it gives
    // it the child style and treats its position as relative to the host's client area. Qt acts
    // only on a change of parent, so the window goes back to the desktop first (it is hidden).
    SetParent(own, nullptr);
    m_host = QWindow::fromWinId(WId(parent));
    m_root->windowHandle()->setParent(m_host);
    RECT area {};
    GetClientRect(parent, &area);
    m_root->show();
    MoveWindow(own, 0, 0, area.right - area.left, area.bottom - area.top, TRUE);
#endif
}

} // namespace quorvel
