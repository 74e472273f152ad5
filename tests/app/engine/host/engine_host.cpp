// A host for the application module on Linux, standing in for the Windows program: it loads the
// module, hosts its view through the engine functions and runs a message loop of its own, not
// Qt's. On Linux Qt's event dispatcher is GLib's main context, so the loop here iterates that
// context, as the Windows program's GetMessage loop drives Qt's dispatcher there.
//
//   engine_host MODULE [ARGUMENT...]
// prints "view window", "frame drawn", "frame redrawn" and "view destroyed" as it gets there;
// exits with 0 when it got through, 2 to 5 at the step that failed.
#include "quorvel_engine.h"

#include <dlfcn.h>

#include <cstdio>
#include <vector>

namespace {

template<typename Function>
Function lookUp(void *library, const char *name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

void setFlag(void *flag)
{
    *static_cast<bool *>(flag) = true;
}

} // namespace

int main(int argc, char **argv)
{
    // Line by line, so that a run stopped half-way still shows how far it got.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
        return 2;
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "engine_host: %s\n", dlerror());
        return 2;
    }
    const auto create = lookUp<QuorvelEngineCreateView>(module, QUORVEL_ENGINE_CREATE_VIEW);
    const auto viewWindow = lookUp<QuorvelEngineViewWindow>(module, QUORVEL_ENGINE_VIEW_WINDOW);
    const auto handleMessage = lookUp<QuorvelEngineHandleMessage>(module, QUORVEL_ENGINE_HANDLE_MESSAGE);
    const auto reloadFonts = lookUp<QuorvelEngineReloadFonts>(module, QUORVEL_ENGINE_RELOAD_FONTS);
    const auto setNextFrame = lookUp<QuorvelEngineSetNextFrameCallback>(module, QUORVEL_ENGINE_SET_NEXT_FRAME_CALLBACK);
    const auto forceRedraw = lookUp<QuorvelEngineForceRedraw>(module, QUORVEL_ENGINE_FORCE_REDRAW);
    const auto destroy = lookUp<QuorvelEngineDestroyView>(module, QUORVEL_ENGINE_DESTROY_VIEW);
    const auto resync = lookUp<QuorvelEngineResyncStdStreams>(module, QUORVEL_ENGINE_RESYNC_STD_STREAMS);
    if (!create || !viewWindow || !handleMessage || !reloadFonts || !setNextFrame || !forceRedraw || !destroy
        || !resync) {
        std::fprintf(stderr, "engine_host: the module lacks an engine function\n");
        return 2;
    }

    std::vector<const char *> arguments(argv + 2, argv + argc);
    const QuorvelEngineProject project {
        L"data/app_assets", L"data/app.so", "", int(arguments.size()), arguments.data()};
    QuorvelEngineView *view = create(640, 480, &project);
    if (!view)
        return 3;
    if (!viewWindow(view)) {
        destroy(view);
        return 3;
    }
    std::puts("view window");

    // The module brought GLib in with Qt; its functions are taken from there.
    void *glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    using Iterate = int (*)(void *context, int mayBlock);
    const auto iterate = glib ? lookUp<Iterate>(glib, "g_main_context_iteration") : nullptr;
    if (!iterate) {
        destroy(view);
        return 4;
    }
    const auto runUntil = [iterate](const bool &flag) {
        while (!flag)
            iterate(nullptr, 1);
    };

    bool drawn = false;
    setNextFrame(view, &setFlag, &drawn);
    forceRedraw(view);
    runUntil(drawn);
    std::puts("frame drawn");

    bool redrawn = false;
    setNextFrame(view, &setFlag, &redrawn);
    forceRedraw(view);
    runUntil(redrawn);
    std::puts("frame redrawn");

    destroy(view);
    std::puts("view destroyed");
    return 0;
}
