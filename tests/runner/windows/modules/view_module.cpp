// A stand-in application module with a working view: it writes the arguments it receives and
// what it saw of the window into report.txt beside itself, draws one frame, then closes the window.
#include "quorvel_engine.h"

#include <windows.h>

#include <fstream>
#include <string>

namespace {

// A private message standing for a frame: force_redraw posts it and viewProcedure draws the frame
// when it arrives.
constexpr UINT kDrawFrame = WM_APP + 1;

// Holds the view's window and the single pending frame callback with its data, cleared once it
// runs.
struct View
{
    HWND window = nullptr;
    QuorvelEngineFrameCallback frameDrawn = nullptr;
    void *frameData = nullptr;
};

std::string reportPath()
{
    HMODULE self = nullptr;
    // Finds this module through the address of one of its own functions, so report.txt sits beside
    // the module rather than the executable, and the module's reference count is left unchanged.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&reportPath), &self);
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/")) + "\\report.txt";
}

void report(const std::string &line)
{
    // Each line opens the file for appending and closes it again, so every line is on disk before
    // the next step.
    std::ofstream(reportPath(), std::ios::app | std::ios::binary) << line << '\n';
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kDrawFrame) {
        auto *view = reinterpret_cast<View *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        HWND top = GetAncestor(window, GA_ROOT);
        // Visibility of the top-level window is recorded on both sides of the callback, so the
        // test can see that the callback is what showed it. Closing the window afterwards ends the
        // message loop.
        report("visible before the frame: " + std::to_string(IsWindowVisible(top) ? 1 : 0));
        if (auto callback = view->frameDrawn) {
            view->frameDrawn = nullptr;
            callback(view->frameData);
        }
        report("visible after the frame: " + std::to_string(IsWindowVisible(top) ? 1 : 0));
        PostMessageW(top, WM_CLOSE, 0, 0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

extern "C" __declspec(dllexport) QuorvelEngineView *quorvel_engine_create_view(
    int width, int height, const QuorvelEngineProject *project)
{
    // Truncates the report so each run starts a fresh one.
    std::ofstream(reportPath(), std::ios::trunc);
    report("size: " + std::to_string(width) + "x" + std::to_string(height));
    for (int i = 0; i < project->argc; ++i)
        report("argument " + std::to_string(std::string(project->argv[i]).size()) + ": " + project->argv[i]);

    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = viewProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QUORVEL_TEST_VIEW";
    RegisterClassW(&windowClass);
    auto *view = new View;
    view->window = CreateWindowExW(0, L"QUORVEL_TEST_VIEW", L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
        GetModuleHandleW(nullptr), nullptr);
    // Stores the View in the window's user data; viewProcedure reads it back from there.
    SetWindowLongPtrW(view->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    return reinterpret_cast<QuorvelEngineView *>(view);
}

extern "C" __declspec(dllexport) void *quorvel_engine_view_window(QuorvelEngineView *view)
{
    return reinterpret_cast<View *>(view)->window;
}

extern "C" __declspec(dllexport) void quorvel_engine_set_next_frame_callback(
    QuorvelEngineView *view, QuorvelEngineFrameCallback callback, void *data)
{
    reinterpret_cast<View *>(view)->frameDrawn = callback;
    reinterpret_cast<View *>(view)->frameData = data;
}

// Frames are drawn later, from the message loop, as a real engine does.
extern "C" __declspec(dllexport) void quorvel_engine_force_redraw(QuorvelEngineView *view)
{
    PostMessageW(reinterpret_cast<View *>(view)->window, kDrawFrame, 0, 0);
}

extern "C" __declspec(dllexport) void quorvel_engine_destroy_view(QuorvelEngineView *view)
{
    report("view destroyed");
    delete reinterpret_cast<View *>(view);
}
