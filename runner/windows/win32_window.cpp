/*
 * Creates top-level windows of one shared class and routes each window's messages to its object.
 * CreateWindowExW carries the object pointer to WindowProcedure, which stores it in the window's
 * user data on WM_NCCREATE and sends later messages to the virtual HandleMessage. A count of live
 * objects lets the last one's Teardown unregister the class.
 */
#include "win32_window.h"

#include "title_bar_theme.h"

#include <dwmapi.h>

namespace quorvel::runner {

namespace {

constexpr const wchar_t *kWindowClassName = L"RUNNER_WIN32_WINDOW";
constexpr int kAppIconId = 101;
// Not in older SDK headers; the value Windows 10 20H1 and later understand.
constexpr DWORD kUseImmersiveDarkMode = 20;

// Only the UI thread touches these: every window lives and dies on it.
int activeWindowCount = 0;

struct WindowClassRegistry
{
    bool registered = false;
};

WindowClassRegistry &windowClassRegistry()
{
    static auto *registry = new WindowClassRegistry;
    return *registry;
}

void registerWindowClass()
{
    WindowClassRegistry &registry = windowClassRegistry();
    if (registry.registered)
        return;
    WNDCLASSW windowClass {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = Win32Window::WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kAppIconId));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    windowClass.lpszClassName = kWindowClassName;
    // A failure shows as a window that cannot be created.
    RegisterClassW(&windowClass);
    // The flag is set even when registration failed, so a failure is not retried until the class
    // is unregistered.
    registry.registered = true;
}

void unregisterWindowClass()
{
    UnregisterClassW(kWindowClassName, nullptr);
    windowClassRegistry().registered = false;
}

// Lets the title bar and borders scale with the monitor on systems that have the call.
void enableNonClientDpiScaling(HWND window)
{
    // User32.dll is already loaded in this process, so this only raises its reference count, which
    // FreeLibrary lowers again.
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using EnableScaling = BOOL(WINAPI *)(HWND);
    if (auto enable = reinterpret_cast<EnableScaling>(
            reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling"))))
        enable(window);
    FreeLibrary(user32);
}

} // namespace

Win32Window::Win32Window()
{
    ++activeWindowCount;
}

Win32Window::~Win32Window()
{
    // Counting down before Teardown lets the last object's teardown see zero and unregister the
    // class.
    --activeWindowCount;
    Teardown();
}

int Win32Window::ActiveWindowCount()
{
    return activeWindowCount;
}

unsigned Win32Window::MonitorDpi(HMONITOR)
{
    return 96;
}

bool Win32Window::OpenHidden(const std::wstring &title, Point origin, Size size)
{
    // A window this object already had is destroyed first. The count still includes this object,
    // so the class stays registered.
    Teardown();
    registerWindowClass();

    HMONITOR monitor = MonitorFromPoint({origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
    // For example, origin (100, 50) and size 800 by 600 on a 144 DPI monitor become 150, 75, 1200
    // by 900.
    const WindowRect rect = scaledWindowRect(origin, size, MonitorDpi(monitor));
    // Without WS_VISIBLE the window stays hidden. Passing this lets WindowProcedure find the
    // object from WM_NCCREATE on.
    HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, rect.x, rect.y, rect.width,
        rect.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    ApplyTitleBarTheme(window);
    return OnWindowCreated();
}

bool Win32Window::ShowNormal()
{
    // ShowWindow reports whether the window was visible before, so showing a hidden window gives
    // false.
    return ShowWindow(m_window, SW_SHOWNORMAL);
}

void Win32Window::Teardown()
{
    // The subclass lets go of its content while the window still exists. Teardown may run more
    // than once, from WM_DESTROY and again from the destructor.
    OnWindowDestroying();
    if (m_window) {
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (activeWindowCount == 0)
        unregisterWindowClass();
}

RECT Win32Window::ClientArea() const
{
    RECT area {};
    GetClientRect(m_window, &area);
    return area;
}

void Win32Window::EmbedContent(HWND content)
{
    m_content = content;
    // A view made as a top-level window must become a child before it can live inside ours.
    const LONG_PTR style = GetWindowLongPtrW(content, GWL_STYLE);
    SetWindowLongPtrW(content, GWL_STYLE, (style & ~LONG_PTR(WS_POPUP | WS_OVERLAPPEDWINDOW)) | WS_CHILD);
    SetParent(content, m_window);
    const RECT area = ClientArea();
    MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    SetFocus(content);
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    // Messages before WM_NCCREATE, such as WM_GETMINMAXINFO, find no object in the user data and
    // go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->m_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->HandleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    switch (message) {
    case WM_DESTROY:
        // Clearing the handle first keeps Teardown from calling DestroyWindow on a window already
        // being destroyed. PostQuitMessage makes the message loop's GetMessageW return 0.
        m_window = nullptr;
        Teardown();
        if (m_exitOnClose)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // lparam holds the rectangle Windows suggests for the new DPI, in physical pixels.
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (m_content) {
            const RECT area = ClientArea();
            MoveWindow(m_content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (m_content)
            SetFocus(m_content);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplyTitleBarTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

std::optional<std::uint32_t> Win32Window::ReadAppsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    // RRF_RT_REG_DWORD rejects other value types, so a string setting gives none.
    const LSTATUS status
        = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

void Win32Window::ApplyTitleBarTheme(HWND window)
{
    const std::optional<bool> dark = darkTitleBar(ReadAppsUseLightTheme());
    // When the theme gives no answer, the window's title bar is left as it is.
    if (!dark)
        return;
    const BOOL useDark = *dark;
    DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &useDark, sizeof useDark);
}

} // namespace quorvel::runner
