#include "program_start.h"

#include <ostream>

namespace quorvel::runner {

EngineProject dataFolderProject(std::vector<std::string> arguments)
{
    EngineProject project;
    project.assetsPath = L"data\\app_assets";
    project.modulePath = L"data\\app.so";
    project.arguments = std::move(arguments);
    return project;
}

int runProgram(ProgramHost &host)
{
    // A console only when started from one, or under a debugger from the desktop.
    if (!host.attachParentConsole() && host.debuggerPresent())
        host.attachDebugConsole();
    host.initializeCom();
    const EngineProject project = dataFolderProject(host.commandLineArguments());
    if (!host.openMainWindow(project, kWindowTitle, kWindowOrigin, kWindowSize))
        return 1;
    host.setExitOnClose(true);
    host.runMessageLoop();
    host.uninitializeCom();
    return 0;
}

std::unique_ptr<ViewController> startEngineView(
    Engine &engine, Size clientSize, const EngineProject &project, const ViewHosting &hosting, std::ostream &errors)
{
    std::unique_ptr<ViewController> controller
        = engine.createViewController(clientSize.width, clientSize.height, project);
    if (!controller)
        return nullptr;
    if (!controller->hasView()) {
        errors << kViewFailureLine << std::endl;
        return nullptr;
    }
    hosting.embed(controller->viewWindow());
    controller->setNextFrameCallback(hosting.show);
    // The engine may have drawn its first frame before the callback was set: ask for another.
    controller->forceRedraw();
    return controller;
}

} // namespace quorvel::runner
