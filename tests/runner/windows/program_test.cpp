// quorvel.exe as a whole, started as its own process with a stand-in module as data\app.so.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::wstring folderOf(const std::wstring &path)
{
    return path.substr(0, path.find_last_of(L"\\/"));
}

std::wstring testsFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return folderOf(std::wstring(path, length));
}

std::string readFile(const std::wstring &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProgramRun
{
    DWORD exitCode = 0xFFFFFFFF;
    std::string errors;
    std::string report; // what the module wrote
};

// Copies the program and `module` (as data\app.so) into a fresh folder and runs it there with
// `arguments` after the program's name.
ProgramRun runProgram(const wchar_t *module, const std::wstring &arguments)
{
    ProgramRun run;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"quorvel-run-" + std::to_wstring(GetTickCount64());
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\data").c_str(), nullptr);
    const std::wstring program = folder + L"\\quorvel.exe";
    if (!CopyFileW((testsFolder() + L"\\" QUORVEL_PROGRAM).c_str(), program.c_str(), FALSE))
        return run;
    if (module && !CopyFileW((testsFolder() + L"\\" + module).c_str(), (folder + L"\\data\\app.so").c_str(), FALSE))
        return run;

    SECURITY_ATTRIBUTES inherit {sizeof inherit, nullptr, TRUE};
    const std::wstring errorsPath = folder + L"\\stderr.txt";
    HANDLE errors = CreateFileW(
        errorsPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup {sizeof startup};
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = errors;
    startup.hStdOutput = errors;
    PROCESS_INFORMATION process {};
    // Started from another folder: the program finds data\ beside itself, not in the current one.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    if (CreateProcessW(
            program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, temp, &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(errors);
    run.errors = readFile(errorsPath);
    run.report = readFile(folder + L"\\data\\report.txt");
    return run;
}

TEST(Program, HandsTheModuleItsArgumentsShowsAtTheFirstFrameAndEndsWithZeroOnClose)
{
    const std::wstring arguments = std::wstring(L"a \"b c\" ") + wchar_t(0xDC00) + L"x \"\\\"q\\\"\"";
    const ProgramRun run = runProgram(QUORVEL_VIEW_MODULE, arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    // The view is made at the client size, which depends on the frame Windows draws.
    ASSERT_EQ(run.report.rfind("size: ", 0), 0u) << run.report;
    EXPECT_EQ(run.report.find("size: 0x"), std::string::npos) << run.report;
    EXPECT_EQ(run.report.substr(run.report.find('\n') + 1),
        "argument 1: a\n"
        "argument 3: b c\n"
        "argument 0: \n"
        "argument 3: \"q\"\n"
        "visible before the frame: 0\n"
        "visible after the frame: 1\n"
        "view destroyed\n");
    EXPECT_TRUE(run.errors.empty()) << run.errors;
}

TEST(Program, WithoutArgumentsTheModuleGetsNone)
{
    const ProgramRun run = runProgram(QUORVEL_VIEW_MODULE, L"");
    EXPECT_EQ(run.exitCode, 0u) << run.errors;
    EXPECT_EQ(run.report.find("argument"), std::string::npos) << run.report;
}

TEST(Program, EndsWithOneAndItsLineWhenTheWindowCannotOpen)
{
    const struct
    {
        const wchar_t *module;
        const char *line;
    } cases[] = {
        {QUORVEL_NO_VIEW_MODULE, "Failed to create view controller.\r\n"}, // standard error is in text mode
        {nullptr, "quorvel: cannot load the application module"},
    };
    for (const auto &c : cases) {
        const ProgramRun run = runProgram(c.module, L"a");
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_NE(run.errors.find(c.line), std::string::npos) << run.errors;
    }
}

} // namespace
