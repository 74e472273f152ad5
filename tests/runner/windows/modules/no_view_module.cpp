// A stand-in application module whose engine starts but cannot make its view.
#include "quorvel_engine.h"

namespace {
struct View
{
};
} // namespace

extern "C" __declspec(dllexport) QuorvelEngineView *quorvel_engine_create_view(int, int, const QuorvelEngineProject *)
{
    return reinterpret_cast<QuorvelEngineView *>(new View);
}

extern "C" __declspec(dllexport) void *quorvel_engine_view_window(QuorvelEngineView *)
{
    return nullptr;
}

extern "C" __declspec(dllexport) void quorvel_engine_destroy_view(QuorvelEngineView *view)
{
    delete reinterpret_cast<View *>(view);
}
