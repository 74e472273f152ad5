// The main window with a stand-in engine, under Wine or Windows.
#include "host_window.h"
#include "program_start.h"
#include "win32_program.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

using namespace quorvel::runner;

namespace {

constexpr UINT kEngineMessage = WM_APP + 7;
constexpr std::intptr_t kEngineAnswer = 77;

class StubEngine;

// A view that draws a frame only when the test says so, as a real engine draws later.
class StubView : public ViewController
{
public:
    StubView(StubEngine &engine, int width, int height);
    ~StubView() override;

    bool hasView() const override { return m_window != nullptr; }
    NativeHandle viewWindow() const override { return reinterpret_cast<NativeHandle>(m_window); }
    std::optional<std::intptr_t> handleTopLevelMessage(const NativeMessage &message) override
    {
        if (message.message == kEngineMessage)
            return kEngineAnswer;
        return std::nullopt;
    }
    void reloadSystemFonts() override;
    void setNextFrameCallback(std::function<void()> callback) override { m_nextFrame = std::move(callback); }
    void forceRedraw() override { }
    void drawFrame()
    {
        if (auto callback = std::exchange(m_nextFrame, nullptr))
            callback();
    }
    HWND window() const { return m_window; }

private:
    StubEngine &m_engine;
    HWND m_window = nullptr;
    std::function<void()> m_nextFrame;
};

class StubEngine : public Engine
{
public:
    unsigned dpi = 96;
    bool makesView = true;
    Size requested;
    StubView *view = nullptr;
    int viewsDropped = 0;
    int fontReloads = 0;

    std::unique_ptr<ViewController> createViewController(int width, int height, const EngineProject &) override
    {
        requested = {width, height};
        auto created = std::make_unique<StubView>(*this, makesView ? width : 0, height);
        view = created.get();
        return created;
    }
    unsigned monitorDpi(NativeHandle) override { return dpi; }
    void resyncStandardStreams() override { }
};

StubView::StubView(StubEngine &engine, int width, int height)
    : m_engine(engine)
{
    if (width == 0)
        return;
    m_window = CreateWindowExW(
        0, L"STATIC", L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

StubView::~StubView()
{
    ++m_engine.viewsDropped;
    if (m_engine.view == this)
        m_engine.view = nullptr;
}

void StubView::reloadSystemFonts()
{
    ++m_engine.fontReloads;
}

RECT windowRect(HWND window)
{
    RECT rect {};
    GetWindowRect(window, &rect);
    return rect;
}

// The view's rectangle in its parent's client coordinates.
RECT contentRect(HWND content)
{
    RECT rect = windowRect(content);
    MapWindowPoints(HWND_DESKTOP, GetParent(content), reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

bool sameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string describe(const RECT &r)
{
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") " + std::to_string(r.right - r.left) + " x "
        + std::to_string(r.bottom - r.top);
}

bool classRegistered()
{
    WNDCLASSEXW info {sizeof info};
    return GetClassInfoExW(GetModuleHandleW(nullptr), L"RUNNER_WIN32_WINDOW", &info);
}

TEST(HostWindow, OpensHiddenAtItsScaledRectangleAndShowsAtTheNextFrame)
{
    const struct
    {
        unsigned dpi;
        RECT outer;
    } cases[] = {
        {96, {10, 10, 10 + 1280, 10 + 720}},
        {144, {15, 15, 15 + 1920, 15 + 1080}},
    };
    for (const auto &c : cases) {
        StubEngine engine;
        engine.dpi = c.dpi;
        std::ostringstream errors;
        HostWindow window(engine, dataFolderProject({}), errors);
        ASSERT_TRUE(window.OpenHidden(kWindowTitle, kWindowOrigin, kWindowSize)) << errors.str();
        EXPECT_TRUE(sameRect(windowRect(window.Handle()), c.outer))
            << c.dpi << " dpi: " << describe(windowRect(window.Handle()));

        const RECT client = window.ClientArea();
        EXPECT_EQ(engine.requested.width, client.right) << "the view is made at the client size";
        EXPECT_EQ(engine.requested.height, client.bottom);
        ASSERT_TRUE(engine.view);
        EXPECT_EQ(GetParent(engine.view->window()), window.Handle());
        EXPECT_TRUE(sameRect(contentRect(engine.view->window()), client));

        EXPECT_FALSE(IsWindowVisible(window.Handle())) << "never visible before the engine's frame";
        engine.view->drawFrame();
        EXPECT_TRUE(IsWindowVisible(window.Handle()));
        EXPECT_TRUE(errors.str().empty());
    }
}

TEST(HostWindow, FollowsDpiChangesAndResizesKeepingTheViewOverTheClientArea)
{
    StubEngine engine;
    std::ostringstream errors;
    HostWindow window(engine, dataFolderProject({}), errors);
    ASSERT_TRUE(window.OpenHidden(kWindowTitle, kWindowOrigin, kWindowSize));
    HWND view = engine.view->window();

    RECT suggested {40, 30, 40 + 1920, 30 + 1080};
    EXPECT_EQ(
        SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
    EXPECT_TRUE(sameRect(windowRect(window.Handle()), suggested)) << describe(windowRect(window.Handle()));
    EXPECT_TRUE(sameRect(contentRect(view), window.ClientArea())) << describe(contentRect(view));

    SetWindowPos(window.Handle(), nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT client = window.ClientArea();
    EXPECT_LT(client.right, 700);
    EXPECT_TRUE(sameRect(contentRect(view), client)) << describe(contentRect(view)) << " over " << describe(client);
}

TEST(HostWindow, TheEngineSeesMessagesFirstAndReloadsFontsOnAFontChange)
{
    StubEngine engine;
    std::ostringstream errors;
    HostWindow window(engine, dataFolderProject({}), errors);
    ASSERT_TRUE(window.OpenHidden(kWindowTitle, kWindowOrigin, kWindowSize));
    EXPECT_EQ(SendMessageW(window.Handle(), kEngineMessage, 0, 0), kEngineAnswer);
    EXPECT_EQ(SendMessageW(window.Handle(), WM_FONTCHANGE, 0, 0), 0);
    EXPECT_EQ(engine.fontReloads, 1);
}

TEST(HostWindow, ClosingEndsTheLoopWithZeroDropsTheEngineAndUnregistersTheClass)
{
    StubEngine engine;
    std::ostringstream errors;
    auto window = std::make_unique<HostWindow>(engine, dataFolderProject({}), errors);
    ASSERT_TRUE(window->OpenHidden(kWindowTitle, kWindowOrigin, kWindowSize));
    window->SetExitOnClose(true);
    engine.view->drawFrame();
    EXPECT_TRUE(classRegistered());

    PostMessageW(window->Handle(), WM_CLOSE, 0, 0);
    // A thread timer stops the loop should the quit message never come.
    const UINT_PTR guard = SetTimer(nullptr, 0, 30000, nullptr);
    MSG message {};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == guard)
            break;
        DispatchMessageW(&message);
    }
    KillTimer(nullptr, guard);
    EXPECT_EQ(message.message, UINT(WM_QUIT));
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_EQ(window->Handle(), nullptr);
    EXPECT_EQ(engine.viewsDropped, 1);
    EXPECT_FALSE(window->HasViewController());

    window.reset();
    EXPECT_EQ(Win32Window::ActiveWindowCount(), 0);
    EXPECT_FALSE(classRegistered()) << "the last window unregisters the class";
}

TEST(HostWindow, AnEngineWithoutAViewFailsTheOpeningWithItsLine)
{
    StubEngine engine;
    engine.makesView = false;
    std::ostringstream errors;
    HostWindow window(engine, dataFolderProject({}), errors);
    EXPECT_FALSE(window.OpenHidden(kWindowTitle, kWindowOrigin, kWindowSize));
    EXPECT_EQ(errors.str(), "Failed to create view controller.\n");
    EXPECT_FALSE(window.HasViewController());
    EXPECT_EQ(engine.viewsDropped, 1);
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
}

// The theme value lives in the test's own Wine prefix; each case writes its own.
TEST(TitleBarTheme, ReadsTheUsersDwordAndIgnoresAnythingElse)
{
    constexpr const wchar_t *key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    const DWORD dark = 0;
    const DWORD light = 1;
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &dark, sizeof dark), ERROR_SUCCESS);
    EXPECT_EQ(Win32Window::ReadAppsUseLightTheme(), 0u);
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light, sizeof light);
    EXPECT_EQ(Win32Window::ReadAppsUseLightTheme(), 1u);
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_SZ, L"0", 4);
    EXPECT_EQ(Win32Window::ReadAppsUseLightTheme(), std::nullopt) << "not a DWORD";
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    EXPECT_EQ(Win32Window::ReadAppsUseLightTheme(), std::nullopt);
}

TEST(CommandLine, SplitsByTheShellsRulesAndConvertsEachArgument)
{
    const std::wstring bad = std::wstring(L"quorvel.exe a ") + wchar_t(0xD800) + L"x c";
    const struct
    {
        std::wstring line;
        std::vector<std::string> arguments;
    } cases[] = {
        {L"quorvel.exe", {}},
        {L"quorvel.exe a \"b c\"", {"a", "b c"}},
        {L"\"C:\\Program Files\\quorvel.exe\" \\\"q\\\" caf\u00e9", {"\"q\"", "caf\xc3\xa9"}},
        {bad, {"a", "", "c"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(commandLineArgumentsUtf8(c.line.c_str()), c.arguments);
}

} // namespace
