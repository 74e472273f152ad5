// A top-level window placed and sized in logical pixels, scaled by its monitor's DPI, with a
// title bar that follows the user's light or dark app theme, and one child that fills it.
#pragma once

#include "window_placement.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::runner {

class Win32Window
{
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window without showing it; false when it cannot be made or its content refuses.
    bool OpenHidden(const std::wstring &title, Point origin, Size size);
    bool ShowNormal();
    void Teardown();
    RECT ClientArea() const;
    HWND Handle() const { return m_window; }
    HWND Content() const { return m_content; }
    void EmbedContent(HWND content);
    void SetExitOnClose(bool exitOnClose) { m_exitOnClose = exitOnClose; }

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    static void ApplyTitleBarTheme(HWND window);
    // The user's "AppsUseLightTheme" setting; none when missing, not a DWORD or unreadable.
    static std::optional<std::uint32_t> ReadAppsUseLightTheme();
    static int ActiveWindowCount();

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    virtual bool OnWindowCreated() { return true; }
    virtual void OnWindowDestroying() { }
    // The DPI of a monitor, from whoever draws the content.
    virtual unsigned MonitorDpi(HMONITOR monitor);

private:
    bool m_exitOnClose = false;
    HWND m_window = nullptr;
    HWND m_content = nullptr;
};

} // namespace quorvel::runner
