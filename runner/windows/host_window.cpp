/*
 * Connects the engine's view to the Win32 window. Creation starts a view sized to the client area,
 * each message goes to the view first, and destruction drops the view.
 */
#include "host_window.h"

#include "program_start.h"

#include <ostream>

namespace quorvel::runner {

HostWindow::HostWindow(Engine &engine, EngineProject project, std::ostream &errors)
    : m_engine(engine)
    , m_project(std::move(project))
    , m_errors(errors)
{ }

// Drops the view while this object is still a HostWindow, because the base destructor's Teardown
// only reaches the base OnWindowDestroying.
HostWindow::~HostWindow()
{
    m_controller.reset();
}

unsigned HostWindow::MonitorDpi(HMONITOR monitor)
{
    return m_engine.monitorDpi(reinterpret_cast<NativeHandle>(monitor));
}

bool HostWindow::OnWindowCreated()
{
    if (!Win32Window::OnWindowCreated())
        return false;
    const RECT area = ClientArea();
    ViewHosting hosting;
    hosting.embed = [this](NativeHandle view) { EmbedContent(reinterpret_cast<HWND>(view)); };
    hosting.show = [this] { ShowNormal(); };
    m_controller
        = startEngineView(m_engine, {area.right - area.left, area.bottom - area.top}, m_project, hosting, m_errors);
    return m_controller != nullptr;
}

void HostWindow::OnWindowDestroying()
{
    m_controller.reset();
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    if (m_controller) {
        const NativeMessage native {reinterpret_cast<NativeHandle>(window), message, wparam, lparam};
        // An answer from the view ends the message; otherwise the window's own handling runs.
        if (const std::optional<std::intptr_t> result = m_controller->handleTopLevelMessage(native))
            return *result;
    }
    // Fonts are reloaded only when the view left WM_FONTCHANGE unanswered.
    if (message == WM_FONTCHANGE && m_controller)
        m_controller->reloadSystemFonts();
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

} // namespace quorvel::runner
