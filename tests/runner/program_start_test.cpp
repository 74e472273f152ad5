/*
 * Tests the program's start-up logic without a real system or engine: DPI scaling of the window
 * rect, strict UTF-16 to UTF-8 conversion of arguments, the title-bar theme choice, the order of
 * start-up steps, and starting the engine view. RecordingHost logs each ProgramHost call into
 * steps, so the order runProgram follows can be compared as a list. FakeEngine and FakeController
 * stand in for the engine, so startEngineView's embedding, first-frame showing and failure output
 * can be checked.
 */
#include "program_start.h"
#include "title_bar_theme.h"
#include "utf8_arguments.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

using namespace quorvel::runner;

namespace {

TEST(WindowPlacement, ScalesOriginAndOuterSizeByTheMonitorsDpiTruncating)
{
    const struct
    {
        unsigned dpi;
        WindowRect expected;
    } cases[] = {
        {96, {10, 10, 1280, 720}},
        {120, {12, 12, 1600, 900}}, // 12.5 is cut to 12
        {144, {15, 15, 1920, 1080}},
    };
    // Each case scales by dpi/96. At 120 dpi that is 1.25, so an origin of 10 gives 12.5, cut to
    // 12, and 1280x720 becomes 1600x900. At 144 dpi it is 1.5, giving 15 and 1920x1080.
    for (const auto &c : cases)
        EXPECT_EQ(scaledWindowRect(kWindowOrigin, kWindowSize, c.dpi), c.expected) << c.dpi << " dpi";
}

TEST(Utf8Arguments, ConvertsStrictlyAndGivesEmptyForInvalidText)
{
    const struct
    {
        const char *name;
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {"empty", u"", ""},
        {"ascii with quotes", u"b \"c\"", "b \"c\""},
        {"two-byte", u"caf\u00e9", "caf\xc3\xa9"},
        {"three-byte", u"\u20ac5",
            "\xe2\x82\xac"
            "5"},
        {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"unpaired high surrogate", std::u16string(u"ab") + char16_t(0xD800) + u"cd", ""},
        {"unpaired low surrogate", std::u16string(u"ab") + char16_t(0xDC00), ""},
        {"high surrogate at the end", std::u16string(u"ab") + char16_t(0xDBFF), ""},
    };
    // A lone surrogate anywhere, whether high, low or last, empties the whole result rather than
    // being replaced. Well-formed text of one to four UTF-8 bytes per character converts exactly.
    for (const auto &c : cases)
        EXPECT_EQ(wideToUtf8(c.wide.c_str()), c.utf8) << c.name;
    EXPECT_EQ(wideToUtf8(nullptr), "");
}

TEST(Utf8Arguments, CutsLongTextsAtTheLongestWindowsString)
{
    const std::u16string letters(40000, u'x');
    // 40000 characters are cut to 32767 code units before conversion.
    EXPECT_EQ(wideToUtf8(letters.c_str()), std::string(32767, 'x'));

    // A pair split by the cut is unpaired within what is converted.
    const std::u16string splitPair = std::u16string(32766, u'x') + u"\U0001F600";
    // 32766 letters plus a two-unit pair total 32768 units; the cut at 32767 keeps only the high
    // surrogate, so the text is invalid and comes back empty.
    EXPECT_EQ(wideToUtf8(splitPair.c_str()), "");
    const std::u16string wholePair = std::u16string(32765, u'x') + u"\U0001F600";
    // 32765 letters plus the pair total exactly 32767 units, so the pair survives: 32765 bytes
    // plus 4 bytes for the emoji.
    EXPECT_EQ(wideToUtf8(wholePair.c_str()).size(), 32765u + 4u);
}

TEST(Utf8Arguments, DropsTheProgramNameAndKeepsEveryPosition)
{
    // An "x" followed by a lone low surrogate. Its argument becomes "" but keeps its place between
    // "a" and "b c".
    const std::u16string bad = std::u16string(u"x") + char16_t(0xDC01);
    EXPECT_TRUE(argumentsUtf8({u"quorvel.exe"}).empty());
    EXPECT_TRUE(argumentsUtf8({}).empty());
    EXPECT_EQ(argumentsUtf8({u"quorvel.exe", u"a", bad.c_str(), u"b c"}), (std::vector<std::string> {"a", "", "b c"}));
}

TEST(TitleBarTheme, DarkExactlyWhenAppsUseLightThemeIsZero)
{
    // Only 0 gives a dark title bar; 1 and 2 give light, and no value gives no choice at all.
    EXPECT_EQ(darkTitleBar(std::nullopt), std::nullopt) << "without the value the system's look stays";
    EXPECT_EQ(darkTitleBar(0u), true);
    EXPECT_EQ(darkTitleBar(1u), false);
    EXPECT_EQ(darkTitleBar(2u), false);
}

// Records the start-up steps in the order the program takes them.
class RecordingHost : public ProgramHost
{
public:
    // The defaults describe a plain start: a parent console exists, no debugger is attached, and
    // the window opens.
    bool parentConsole = true;
    bool debugger = false;
    bool windowOpens = true;
    std::vector<std::string> arguments {"a", "b c"};
    std::vector<std::string> steps;
    EngineProject project;

    bool attachParentConsole() override { return record("attach parent console", parentConsole); }
    bool debuggerPresent() override { return record("debugger present", debugger); }
    void attachDebugConsole() override { steps.push_back("debug console"); }
    void initializeCom() override { steps.push_back("init COM"); }
    void uninitializeCom() override { steps.push_back("uninit COM"); }
    std::vector<std::string> commandLineArguments() override { return arguments; }
    // Also checks the title, origin and size that runProgram passes before any scaling.
    bool openMainWindow(const EngineProject &opened, const wchar_t *title, Point origin, Size size) override
    {
        project = opened;
        EXPECT_EQ(std::wstring(title), L"quorvel");
        EXPECT_EQ(origin.x, 10);
        EXPECT_EQ(origin.y, 10);
        EXPECT_EQ(size.width, 1280);
        EXPECT_EQ(size.height, 720);
        return record("open", windowOpens);
    }
    void setExitOnClose(bool exitOnClose) override { steps.push_back(exitOnClose ? "exit on close" : "stay"); }
    void runMessageLoop() override { steps.push_back("loop"); }

private:
    // Logs the step and returns the answer the case preset for it.
    bool record(const char *step, bool answer)
    {
        steps.push_back(step);
        return answer;
    }
};

using Steps = std::vector<std::string>;

TEST(ProgramStart, RunsTheLoopThenEndsWithZero)
{
    RecordingHost host;
    EXPECT_EQ(runProgram(host), 0);
    // COM is uninitialised only after the message loop returns, and exit-on-close is set between
    // opening the window and running the loop.
    EXPECT_EQ(host.steps, (Steps {"attach parent console", "init COM", "open", "exit on close", "loop", "uninit COM"}));
    // The project points into the data folder, has no entry-point name, and receives the host's
    // arguments unchanged.
    EXPECT_EQ(host.project.modulePath, L"data\\app.so");
    EXPECT_EQ(host.project.assetsPath, L"data\\app_assets");
    EXPECT_TRUE(host.project.entryPoint.empty());
    EXPECT_EQ(host.project.arguments, host.arguments);
}

TEST(ProgramStart, MakesAConsoleOnlyUnderADebuggerWithoutAParentConsole)
{
    // The debugger is asked about only when no parent console could be attached. A debug console
    // is made only when there is no parent console and a debugger is present.
    const struct
    {
        bool parentConsole;
        bool debugger;
        Steps consoleSteps;
    } cases[] = {
        {true, true, {"attach parent console"}},
        {false, true, {"attach parent console", "debugger present", "debug console"}},
        {false, false, {"attach parent console", "debugger present"}},
    };
    for (const auto &c : cases) {
        RecordingHost host;
        host.parentConsole = c.parentConsole;
        host.debugger = c.debugger;
        runProgram(host);
        // Compares the leading steps, then requires "init COM" right after them, so all console
        // handling comes before COM.
        const Steps before(host.steps.begin(), host.steps.begin() + std::ptrdiff_t(c.consoleSteps.size()));
        EXPECT_EQ(before, c.consoleSteps) << c.parentConsole << c.debugger;
        EXPECT_EQ(host.steps.at(c.consoleSteps.size()), "init COM");
    }
}

TEST(ProgramStart, AWindowThatCannotOpenEndsWithOneBeforeTheLoop)
{
    RecordingHost host;
    host.windowOpens = false;
    EXPECT_EQ(runProgram(host), 1);
    // When opening fails, the result is 1, with no exit-on-close, no loop and no uninitialisation
    // after "open".
    EXPECT_EQ(host.steps, (Steps {"attach parent console", "init COM", "open"})) << "COM stays initialised";
}

// An engine whose view draws a frame whenever it is asked to redraw.
class FakeController : public ViewController
{
public:
    explicit FakeController(bool withView)
        : m_withView(withView)
    { }
    bool hasView() const override { return m_withView; }
    // A fixed handle that the embedding test expects to receive.
    NativeHandle viewWindow() const override { return 0x42; }
    std::optional<std::intptr_t> handleTopLevelMessage(const NativeMessage &) override { return std::nullopt; }
    void reloadSystemFonts() override { }
    void setNextFrameCallback(std::function<void()> callback) override { m_nextFrame = std::move(callback); }
    void forceRedraw() override
    {
        // std::exchange clears the callback before calling it, so each callback runs at most once
        // and a redraw with none set does nothing.
        if (auto callback = std::exchange(m_nextFrame, nullptr))
            callback();
    }

private:
    bool m_withView;
    std::function<void()> m_nextFrame;
};

class FakeEngine : public Engine
{
public:
    // view gives a controller with a view, noView a controller without one, and noEngine no
    // controller at all.
    enum class Outcome { view, noView, noEngine } outcome = Outcome::view;
    Size requested;

    std::unique_ptr<ViewController> createViewController(int width, int height, const EngineProject &) override
    {
        requested = {width, height};
        if (outcome == Outcome::noEngine)
            return nullptr;
        return std::make_unique<FakeController>(outcome == Outcome::view);
    }
    unsigned monitorDpi(NativeHandle) override { return 96; }
    void resyncStandardStreams() override { }
};

struct HostingRecord
{
    NativeHandle embedded = 0;
    int shown = 0;
    ViewHosting hosting()
    {
        // The first callback records the embedded view handle and the second counts how often the
        // window is shown.
        return {[this](NativeHandle view) { embedded = view; }, [this] { ++shown; }};
    }
};

TEST(EngineView, EmbedsTheViewAndShowsTheWindowAtTheNextFrame)
{
    FakeEngine engine;
    HostingRecord record;
    std::ostringstream errors;
    const auto controller = startEngineView(engine, {1264, 681}, dataFolderProject({}), record.hosting(), errors);
    ASSERT_TRUE(controller);
    EXPECT_EQ(engine.requested.width, 1264);
    EXPECT_EQ(engine.requested.height, 681);
    EXPECT_EQ(record.embedded, 0x42u);
    EXPECT_EQ(record.shown, 1) << "a frame drawn before the callback was set must not leave the window hidden";
    EXPECT_TRUE(errors.str().empty());
}

TEST(EngineView, WithoutAViewWritesTheFailureLineAndShowsNothing)
{
    const struct
    {
        FakeEngine::Outcome outcome;
        std::string line;
    } cases[] = {
        {FakeEngine::Outcome::noView, "Failed to create view controller.\n"},
        {FakeEngine::Outcome::noEngine, ""},
    };
    for (const auto &c : cases) {
        FakeEngine engine;
        engine.outcome = c.outcome;
        HostingRecord record;
        std::ostringstream errors;
        EXPECT_FALSE(startEngineView(engine, {800, 600}, dataFolderProject({}), record.hosting(), errors));
        EXPECT_EQ(errors.str(), c.line);
        EXPECT_EQ(record.embedded, 0u);
        EXPECT_EQ(record.shown, 0);
    }
}

} // namespace
