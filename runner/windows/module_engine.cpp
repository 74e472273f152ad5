/*
 * Loads the application module once and drives views through functions looked up in it by name.
 * ModuleEngine resolves the module path against the base folder and asks the module for a view.
 * ModuleViewController then holds that view and the module's other functions, and a function the
 * module lacks turns its call into nothing. Frame callbacks go through a static trampoline that
 * receives the controller as its data pointer.
 */
#include "module_engine.h"

#include "quorvel_engine.h"
#include "utf8_arguments.h"

#include <ostream>
#include <utility>
#include <vector>

namespace quorvel::runner {

namespace {

// Yields null for a name the module does not export. The pass through void * turns
// GetProcAddress's generic function type into the one asked for.
template<typename Function>
Function lookUp(HMODULE module, const char *name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

class ModuleViewController : public ViewController
{
public:
    ModuleViewController(HMODULE module, QuorvelEngineView *view)
        : m_view(view)
        , m_window(lookUp<QuorvelEngineViewWindow>(module, QUORVEL_ENGINE_VIEW_WINDOW))
        , m_handleMessage(lookUp<QuorvelEngineHandleMessage>(module, QUORVEL_ENGINE_HANDLE_MESSAGE))
        , m_reloadFonts(lookUp<QuorvelEngineReloadFonts>(module, QUORVEL_ENGINE_RELOAD_FONTS))
        , m_setNextFrame(lookUp<QuorvelEngineSetNextFrameCallback>(module, QUORVEL_ENGINE_SET_NEXT_FRAME_CALLBACK))
        , m_forceRedraw(lookUp<QuorvelEngineForceRedraw>(module, QUORVEL_ENGINE_FORCE_REDRAW))
        , m_destroy(lookUp<QuorvelEngineDestroyView>(module, QUORVEL_ENGINE_DESTROY_VIEW))
    { }
    // Destroying the view also drops a frame callback still pending, so frameDrawn cannot reach
    // this controller after it is gone.
    ~ModuleViewController() override
    {
        if (m_destroy)
            m_destroy(m_view);
    }

    bool hasView() const override { return viewWindow() != 0; }
    NativeHandle viewWindow() const override { return m_window ? reinterpret_cast<NativeHandle>(m_window(m_view)) : 0; }
    // An answer exists only when the module has the function and reports the message handled;
    // result then holds what the window procedure returns.
    std::optional<std::intptr_t> handleTopLevelMessage(const NativeMessage &message) override
    {
        std::intptr_t result = 0;
        if (m_handleMessage
            && m_handleMessage(m_view, reinterpret_cast<void *>(message.window), message.message, message.wparam,
                message.lparam, &result))
            return result;
        return std::nullopt;
    }
    void reloadSystemFonts() override
    {
        if (m_reloadFonts)
            m_reloadFonts(m_view);
    }
    // A new callback replaces one not yet run. The module keeps this pointer, so the controller
    // must outlive the registration.
    void setNextFrameCallback(std::function<void()> callback) override
    {
        m_nextFrame = std::move(callback);
        if (m_setNextFrame)
            m_setNextFrame(m_view, &ModuleViewController::frameDrawn, this);
    }
    void forceRedraw() override
    {
        if (m_forceRedraw)
            m_forceRedraw(m_view);
    }

private:
    static void frameDrawn(void *self)
    {
        // exchange empties the slot before calling, so each callback runs once and may register
        // the next one.
        if (auto callback = std::exchange(static_cast<ModuleViewController *>(self)->m_nextFrame, nullptr))
            callback();
    }

    QuorvelEngineView *m_view;
    QuorvelEngineViewWindow m_window;
    QuorvelEngineHandleMessage m_handleMessage;
    QuorvelEngineReloadFonts m_reloadFonts;
    QuorvelEngineSetNextFrameCallback m_setNextFrame;
    QuorvelEngineForceRedraw m_forceRedraw;
    QuorvelEngineDestroyView m_destroy;
    std::function<void()> m_nextFrame;
};

} // namespace

// When the path is cut, GetModuleFileNameW fills the whole buffer. A length equal to the size
// therefore doubles the buffer and tries again, at 260, then 520, then 1040 characters.
std::wstring programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return L".";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    // A path with no separator, like a failed call, gives the current folder.
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

ModuleEngine::ModuleEngine(std::wstring baseFolder, std::ostream &errors)
    : m_baseFolder(std::move(baseFolder))
    , m_errors(errors)
{ }

// Loads at most once: after the first success, the module path of any later project is ignored.
bool ModuleEngine::load(const std::wstring &modulePath)
{
    if (m_module)
        return true;
    const std::wstring path = m_baseFolder + L"\\" + modulePath;
    // The module's own libraries are found beside it, not in the current folder.
    m_module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_module) {
        m_errors << "quorvel: cannot load the application module "
                 << wideToUtf8(reinterpret_cast<const char16_t *>(path.c_str())) << " (error " << GetLastError() << ")"
                 << std::endl;
        return false;
    }
    return true;
}

std::unique_ptr<ViewController> ModuleEngine::createViewController(int width, int height, const EngineProject &project)
{
    if (!load(project.modulePath))
        return nullptr;
    auto create = lookUp<QuorvelEngineCreateView>(m_module, QUORVEL_ENGINE_CREATE_VIEW);
    if (!create) {
        m_errors << "quorvel: the application module has no " << QUORVEL_ENGINE_CREATE_VIEW << std::endl;
        return nullptr;
    }
    // These pointers point into project.arguments and stay valid only while project does, which
    // covers the create call.
    std::vector<const char *> argv;
    for (const std::string &argument : project.arguments)
        argv.push_back(argument.c_str());
    const QuorvelEngineProject native {project.assetsPath.c_str(), project.modulePath.c_str(),
        project.entryPoint.c_str(), int(argv.size()), argv.data()};
    QuorvelEngineView *view = create(width, height, &native);
    if (!view)
        return nullptr;
    return std::make_unique<ModuleViewController>(m_module, view);
}

// The export is resolved once per process and shcore.dll is never freed, so the pointer stays
// valid. Without it, or when the call fails, the result is 96; only the horizontal DPI is used.
unsigned ModuleEngine::monitorDpi(NativeHandle monitor)
{
    // GetDpiForMonitor lives in shcore.dll (Windows 8.1 and later).
    static const auto getDpi = [] {
        using GetDpiForMonitor = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
        HMODULE shcore = LoadLibraryW(L"shcore.dll");
        return shcore ? lookUp<GetDpiForMonitor>(shcore, "GetDpiForMonitor") : nullptr;
    }();
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (getDpi && SUCCEEDED(getDpi(reinterpret_cast<HMONITOR>(monitor), 0 /* MDT_EFFECTIVE_DPI */, &dpiX, &dpiY)))
        return dpiX;
    return 96;
}

void ModuleEngine::resyncStandardStreams()
{
    // The module's streams are set up when it loads, after any console was attached.
    if (!m_module)
        return;
    // Looked up on each call; a module without this export leaves its streams as they were.
    if (auto resync = lookUp<QuorvelEngineResyncStdStreams>(m_module, QUORVEL_ENGINE_RESYNC_STD_STREAMS))
        resync();
}

} // namespace quorvel::runner
