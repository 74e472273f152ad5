// What the runner needs of the UI engine that runs the application module. The Windows window
// talks to it through this interface only, so the window can be tested with a stand-in engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::runner {

// What the engine runs: the application module and its assets, relative to the program's folder.
struct EngineProject
{
    std::wstring assetsPath;
    std::wstring modulePath;
    std::string entryPoint; // empty: the module's default entry
    std::vector<std::string> arguments; // UTF-8, without the program's name
};

// Native handles pass as integers so this header stays free of <windows.h>.
using NativeHandle = std::uintptr_t;

struct NativeMessage
{
    NativeHandle window = 0;
    unsigned message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
};

// The engine and its view, owned together: dropping the controller ends both.
class ViewController
{
public:
    virtual ~ViewController() = default;
    virtual bool hasView() const = 0;
    virtual NativeHandle viewWindow() const = 0;
    // The engine sees every message of the top-level window first; a value means it handled it.
    virtual std::optional<std::intptr_t> handleTopLevelMessage(const NativeMessage &message) = 0;
    virtual void reloadSystemFonts() = 0;
    // Runs once, when the engine has drawn its next frame.
    virtual void setNextFrameCallback(std::function<void()> callback) = 0;
    virtual void forceRedraw() = 0;
};

class Engine
{
public:
    virtual ~Engine() = default;
    // Null when the engine cannot start at all; without a view when it cannot make one.
    virtual std::unique_ptr<ViewController> createViewController(int width, int height, const EngineProject &project)
        = 0;
    virtual unsigned monitorDpi(NativeHandle monitor) = 0;
    // After a console was attached, the engine's own standard streams follow the process's.
    virtual void resyncStandardStreams() = 0;
};

} // namespace quorvel::runner
