/*
 * Implements the program host on Win32. It owns the main window, converts the command line to
 * UTF-8, sets up consoles and COM, and pumps messages until WM_QUIT.
 */
#include "win32_program.h"

#include "utf8_arguments.h"

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace quorvel::runner {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide text is UTF-16");

std::vector<std::string> commandLineArgumentsUtf8(const wchar_t *commandLine)
{
    int count = 0;
    // The shell returns the array as one block. It is freed with LocalFree only after the UTF-8
    // copies are made, since the wide pointers point into it.
    wchar_t **argv = CommandLineToArgvW(commandLine, &count);
    if (!argv)
        return {};
    std::vector<const char16_t *> wide;
    for (int i = 0; i < count; ++i)
        wide.push_back(reinterpret_cast<const char16_t *>(argv[i]));
    std::vector<std::string> arguments = argumentsUtf8(wide);
    LocalFree(argv);
    return arguments;
}

void AttachDebugConsole(Engine &engine)
{
    // AllocConsole fails for a process that already has a console, and then nothing is redirected.
    if (!AllocConsole())
        return;
    if (!std::freopen("CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (!std::freopen("CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    // Streams are resynced after the console exists, so the module's own streams point at it too.
    std::ios::sync_with_stdio();
    engine.resyncStandardStreams();
}

Win32ProgramHost::Win32ProgramHost(Engine &engine)
    : m_engine(engine)
{ }

Win32ProgramHost::~Win32ProgramHost() = default;

bool Win32ProgramHost::attachParentConsole()
{
    return AttachConsole(ATTACH_PARENT_PROCESS);
}

bool Win32ProgramHost::debuggerPresent()
{
    return IsDebuggerPresent();
}

void Win32ProgramHost::attachDebugConsole()
{
    AttachDebugConsole(m_engine);
}

void Win32ProgramHost::initializeCom()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void Win32ProgramHost::uninitializeCom()
{
    CoUninitialize();
}

std::vector<std::string> Win32ProgramHost::commandLineArguments()
{
    return commandLineArgumentsUtf8(GetCommandLineW());
}

bool Win32ProgramHost::openMainWindow(const EngineProject &project, const wchar_t *title, Point origin, Size size)
{
    // The window is created hidden; on failure it is released, so m_window is null again.
    m_window = std::make_unique<HostWindow>(m_engine, project, std::cerr);
    if (m_window->OpenHidden(title, origin, size))
        return true;
    m_window.reset();
    return false;
}

void Win32ProgramHost::setExitOnClose(bool exitOnClose)
{
    // Needs a window from a successful openMainWindow.
    m_window->SetExitOnClose(exitOnClose);
}

void Win32ProgramHost::runMessageLoop()
{
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace quorvel::runner
