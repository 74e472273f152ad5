// The Win32 side of start-up: consoles, COM, the command line and the message loop.
#pragma once

#include "host_window.h"
#include "program_start.h"

#include <memory>

namespace quorvel::runner {

// Every argument of `commandLine` after the program's name, split by the shell's rules and
// converted to UTF-8; an unsplittable line gives none.
std::vector<std::string> commandLineArgumentsUtf8(const wchar_t *commandLine);

// A new console with standard output and standard error pointed at it.
void AttachDebugConsole(Engine &engine);

class Win32ProgramHost : public ProgramHost
{
public:
    explicit Win32ProgramHost(Engine &engine);
    ~Win32ProgramHost() override;

    bool attachParentConsole() override;
    bool debuggerPresent() override;
    void attachDebugConsole() override;
    void initializeCom() override;
    void uninitializeCom() override;
    std::vector<std::string> commandLineArguments() override;
    bool openMainWindow(const EngineProject &project, const wchar_t *title, Point origin, Size size) override;
    void setExitOnClose(bool exitOnClose) override;
    void runMessageLoop() override;

private:
    Engine &m_engine;
    std::unique_ptr<HostWindow> m_window;
};

} // namespace quorvel::runner
