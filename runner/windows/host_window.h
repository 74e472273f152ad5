// The program's main window: it hosts the engine's view as its content, lets the engine see
// every message first and shows itself once the engine has drawn a frame.
#pragma once

#include "engine.h"
#include "win32_window.h"

#include <iosfwd>
#include <memory>

namespace quorvel::runner {

class HostWindow : public Win32Window
{
public:
    // The engine outlives the window; failures of the view are written to `errors`.
    HostWindow(Engine &engine, EngineProject project, std::ostream &errors);
    ~HostWindow() override;

    bool HasViewController() const { return m_controller != nullptr; }

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
    bool OnWindowCreated() override;
    void OnWindowDestroying() override;
    unsigned MonitorDpi(HMONITOR monitor) override;

private:
    Engine &m_engine;
    EngineProject m_project;
    std::ostream &m_errors;
    std::unique_ptr<ViewController> m_controller;
};

} // namespace quorvel::runner
