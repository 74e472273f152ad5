// The engine functions the Windows program finds in the application module (quorvel_engine.h).
//
// Who runs the message loop: the program does, with its own GetMessage/DispatchMessage loop, and
// the module runs none. That is enough for Qt on Windows (6.4), whose event dispatcher does its
// work in window procedures of the UI thread, as it must inside loops that are not its own (the
// system's modal loops while a window is moved, native dialogs): posting an event posts a message
// to a hidden message-only window of Qt's, whose procedure sends the posted events and, in the GUI
// dispatcher, the window system's queued events (or starts a timer to, while other messages wait);
// timers arrive as WM_TIMER at the same window; the widgets' windows answer their own messages.
// One consequence: deleteLater() takes effect only when it was called while Qt was delivering an
// event, since no Qt loop level is ever entered.

#include "engine/engine_exports.h"

#include "core/diagnostics/startup_diagnostics.h"
#include "engine/engine_application.h"
#include "engine/engine_view.h"

#include <exception>
#include <iostream>
#include <type_traits>

using quorvel::EngineApplication;
using quorvel::EngineView;

// The program calls these through the function types of the interface.
static_assert(std::is_same_v<decltype(&quorvel_engine_create_view), QuorvelEngineCreateView>);
static_assert(std::is_same_v<decltype(&quorvel_engine_view_window), QuorvelEngineViewWindow>);
static_assert(std::is_same_v<decltype(&quorvel_engine_handle_message), QuorvelEngineHandleMessage>);
static_assert(std::is_same_v<decltype(&quorvel_engine_reload_fonts), QuorvelEngineReloadFonts>);
static_assert(std::is_same_v<decltype(&quorvel_engine_set_next_frame_callback), QuorvelEngineSetNextFrameCallback>);
static_assert(std::is_same_v<decltype(&quorvel_engine_force_redraw), QuorvelEngineForceRedraw>);
static_assert(std::is_same_v<decltype(&quorvel_engine_destroy_view), QuorvelEngineDestroyView>);
static_assert(std::is_same_v<decltype(&quorvel_engine_resync_std_streams), QuorvelEngineResyncStdStreams>);

namespace {

EngineView *viewOf(QuorvelEngineView *view)
{
    return reinterpret_cast<EngineView *>(view);
}

} // namespace

extern "C" {

QuorvelEngineView *quorvel_engine_create_view(int width, int height, const QuorvelEngineProject *project)
{
    if (!project || width <= 0 || height <= 0 || project->argc < 0 || (project->argc > 0 && !project->argv))
        return nullptr;
    if (!EngineApplication::acquire(project->argc, project->argv))
        return nullptr;
    try {
        return reinterpret_cast<QuorvelEngineView *>(new EngineView(QSize(width, height)));
    } catch (const std::exception &error) {
        std::cerr << "quorvel: the engine could not start: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "quorvel: the engine could not start" << std::endl;
    }
    EngineApplication::release();
    return nullptr;
}

void *quorvel_engine_view_window(QuorvelEngineView *view)
{
    return view ? reinterpret_cast<void *>(viewOf(view)->nativeWindow()) : nullptr;
}

int quorvel_engine_handle_message(
    QuorvelEngineView *view, void *window, unsigned message, uintptr_t wparam, intptr_t lparam, intptr_t *result)
{
    if (!view)
        return 0;
    const std::optional<std::intptr_t> answer = viewOf(view)->handleMessage(window, message, wparam, lparam);
    if (!answer)
        return 0;
    if (result)
        *result = *answer;
    return 1;
}

void quorvel_engine_reload_fonts(QuorvelEngineView *view)
{
    if (view)
        viewOf(view)->reloadFonts();
}

void quorvel_engine_set_next_frame_callback(
    QuorvelEngineView *view, QuorvelEngineFrameCallback callback, void *user_data)
{
    if (!view)
        return;
    if (!callback) {
        viewOf(view)->setNextFrameCallback(nullptr);
        return;
    }
    viewOf(view)->setNextFrameCallback([callback, user_data] { callback(user_data); });
}

void quorvel_engine_force_redraw(QuorvelEngineView *view)
{
    if (view)
        viewOf(view)->forceRedraw();
}

void quorvel_engine_destroy_view(QuorvelEngineView *view)
{
    if (!view)
        return;
    delete viewOf(view);
    quorvel::StartupDiagnostics::flush();
    EngineApplication::release();
}

void quorvel_engine_resync_std_streams(void)
{
#ifdef Q_OS_WIN
    // The program pointed the C run-time's streams at its new console; the module shares that
    // run-time, and its C++ streams write through it again once their failed state is cleared.
    std::cout.clear();
    std::cerr.clear();
    std::clog.clear();
#endif
}

} // extern "C"
