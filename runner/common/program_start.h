// The start-up sequence of the Windows program, kept apart from Win32 so that its order, its
// exit codes and its failure line are tested on any platform.
#pragma once

#include "engine.h"
#include "window_placement.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::runner {

inline constexpr const wchar_t *kWindowTitle = L"quorvel";
inline constexpr Point kWindowOrigin {10, 10};
inline constexpr Size kWindowSize {1280, 720};
inline constexpr const char *kViewFailureLine = "Failed to create view controller.";

// The project for the `data` folder beside the program, with the program's arguments.
EngineProject dataFolderProject(std::vector<std::string> arguments);

// The platform's side of start-up: the Win32 program implements it, tests fake it.
class ProgramHost
{
public:
    virtual ~ProgramHost() = default;
    virtual bool attachParentConsole() = 0;
    virtual bool debuggerPresent() = 0;
    virtual void attachDebugConsole() = 0;
    virtual void initializeCom() = 0;
    virtual void uninitializeCom() = 0;
    virtual std::vector<std::string> commandLineArguments() = 0;
    // Opens the main window hidden; false when it or the engine's view cannot be made.
    virtual bool openMainWindow(const EngineProject &project, const wchar_t *title, Point origin, Size size) = 0;
    virtual void setExitOnClose(bool exitOnClose) = 0;
    virtual void runMessageLoop() = 0;
};

// Gives the process's exit code: 0 once the window was closed, 1 when it could not be opened.
int runProgram(ProgramHost &host);

// The engine side of opening the window: makes the view controller at the client size, embeds
// its view and shows the window at the engine's next frame. Without a view it writes the
// failure line to `errors` and gives null.
struct ViewHosting
{
    std::function<void(NativeHandle view)> embed;
    std::function<void()> show;
};
std::unique_ptr<ViewController> startEngineView(
    Engine &engine, Size clientSize, const EngineProject &project, const ViewHosting &hosting, std::ostream &errors);

} // namespace quorvel::runner
