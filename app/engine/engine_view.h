#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;
class QWindow;

namespace quorvel {

class AppContainer;

// The application as a view that a native program hosts: one root widget, which the program
// embeds in its own window, over the run's container. Start-up runs as in the stand-alone program
// and puts the root application inside the root widget once the data mode is settled.
class EngineView : public QObject
{
public:
    using Preparation = std::function<void(AppContainer &)>;

    // `physicalSize` is the host's client area in device pixels.
    explicit EngineView(QSize physicalSize);
    ~EngineView() override;

    // The root widget's native window (an HWND on Windows); 0 when none could be made.
    std::uintptr_t nativeWindow() const;

    // A message of the host's top-level window, seen before the host handles it. A value means
    // the view handled it and is the answer.
    std::optional<std::intptr_t> handleMessage(
        void *window, unsigned message, std::uintptr_t wparam, std::intptr_t lparam);
    // Runs `callback` once, after the next frame; a later call replaces a callback still waiting.
    void setNextFrameCallback(std::function<void()> callback);
    // Asks for a new frame of the whole view.
    void forceRedraw();
    // Fonts were added to or removed from the system: lay the view out and draw it again.
    void reloadFonts();

    // Tests put fakes into each new view's container before start-up reads it.
    static void setPreparationForTesting(Preparation prepare);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchFrames();
    bool canBeSeen() const;
    void queueFrame();
    void frameDrawn();
    void followHost();

    QPointer<QWidget> m_root;
    std::shared_ptr<AppContainer> m_container;
    std::function<void()> m_nextFrame;
    bool m_frameQueued = false;
    QWindow *m_host = nullptr; // the host's window as Qt sees it, once it made the root its child
};

} // namespace quorvel
