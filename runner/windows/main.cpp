// quorvel.exe: hosts the application module's view in the main window and runs the message loop.
#include "module_engine.h"
#include "win32_program.h"

#include <iostream>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // The command line is read again from the process; the show command is not used, as the
    // window always appears in its normal state.
    quorvel::runner::ModuleEngine engine(quorvel::runner::programFolder(), std::cerr);
    quorvel::runner::Win32ProgramHost host(engine);
    return quorvel::runner::runProgram(host);
}
