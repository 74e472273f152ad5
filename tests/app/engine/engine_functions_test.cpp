// The engine functions as the Windows program calls them, on the offscreen platform: the view,
// its frames, its messages and its end. The embedding in a native window is Windows-only.
#include "app.h"
#include "engine/engine_exports.h"
#include "engine/engine_view.h"
#include "startup.h"
#include "support/test_support.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QWidget>

#include <functional>
#include <memory>

using namespace quorvel;

namespace {

// Counts the paints of every widget in one window.
class PaintCounter : public QObject
{
public:
    QPointer<QWidget> window;
    int paints = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && window && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == window)
            ++paints;
        return false;
    }
};

struct FrameLog
{
    const PaintCounter *counter = nullptr;
    int calls = 0;
    int paintsAtLastCall = -1;
};

void frameDrawn(void *data)
{
    auto *log = static_cast<FrameLog *>(data);
    ++log->calls;
    log->paintsAtLastCall = log->counter ? log->counter->paints : -1;
}

// Turns the event loop until everything queued so far has been handled.
bool drainQueuedEvents()
{
    bool reached = false;
    QTimer::singleShot(0, [&reached] { reached = true; });
    return test::processEventsUntil([&reached] { return reached; });
}

} // namespace

class EngineFunctionsTest : public test::AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        // Start-up with the outside services answered at once: no backend, no timers to wait for.
        EngineView::setPreparationForTesting([this](AppContainer &container) {
            auto services = std::make_shared<StartupServices>();
            services->clock = &clock;
            services->backendInit = []() -> QCoro::Task<> { co_return; };
            services->autoBackupIfDue = []() -> QCoro::Task<> { co_return; };
            services->startSyncScheduler = [](const OfflineOwnerRecord &) {};
            services->restoreSavedDirective = []() -> QCoro::Task<> { co_return; };
            lastServices = services;
            container.overrideWithValue(startupServicesProvider, services);
        });
        qApp->installEventFilter(&counter);
    }

    void TearDown() override
    {
        qApp->removeEventFilter(&counter);
        if (view)
            quorvel_engine_destroy_view(view);
        EngineView::setPreparationForTesting({});
        AppSupportTest::TearDown();
    }

    QuorvelEngineView *create(int width = 800, int height = 600)
    {
        static const char *const kArguments[] = {"--lab", "Bäckerei \"Nord\""};
        const QuorvelEngineProject project {L"data\\app_assets", L"data\\app.so", "", 2, kArguments};
        return quorvel_engine_create_view(width, height, &project);
    }

    // Creates the view the test works on and waits until start-up has put the root application in it.
    QWidget *createStartedView()
    {
        view = create();
        if (!view)
            return nullptr;
        QWidget *root = QWidget::find(WId(quorvel_engine_view_window(view)));
        counter.window = root;
        if (!root || !test::processEventsUntil([root] { return root->findChild<QuorvelApp *>() != nullptr; }))
            return nullptr;
        return root;
    }

    test::FakeClock clock;
    PaintCounter counter;
    QuorvelEngineView *view = nullptr;
    std::weak_ptr<StartupServices> lastServices;
};

TEST_F(EngineFunctionsTest, MakesANativeViewOfTheHostsSizeAndStartsTheApplicationInsideIt)
{
    QWidget *root = createStartedView();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(root, nullptr) << "the view window is a widget of this process holding the root application";
    EXPECT_TRUE(root->isWindow());
    EXPECT_EQ(root->size(), QSize(800, 600)) << "offscreen, a device pixel is a logical one";

    auto *app = root->findChild<QuorvelApp *>();
    EXPECT_FALSE(app->isWindow()) << "the root application is a child of the view, not a window of its own";
    EXPECT_TRUE(test::processEventsUntil([app] { return app->geometry() == app->parentWidget()->rect(); }))
        << "it fills the view";
    EXPECT_NE(app->findChild<QWidget *>(QStringLiteral("splashScreen")), nullptr)
        << "start-up runs as in the stand-alone program: the splash screen comes first";
}

TEST_F(EngineFunctionsTest, TheNextFrameCallbackRunsOnceAfterAFrameIsPainted)
{
    ASSERT_NE(createStartedView(), nullptr);
    FrameLog log {&counter};
    quorvel_engine_set_next_frame_callback(view, &frameDrawn, &log);
    quorvel_engine_force_redraw(view);
    ASSERT_TRUE(test::processEventsUntil([&log] { return log.calls > 0; }));
    EXPECT_GT(log.paintsAtLastCall, 0) << "the callback follows the frame's paint";

    // Later frames do not call it again.
    const int paintsBefore = counter.paints;
    quorvel_engine_force_redraw(view);
    ASSERT_TRUE(test::processEventsUntil([&] { return counter.paints > paintsBefore; }));
    ASSERT_TRUE(drainQueuedEvents());
    EXPECT_EQ(log.calls, 1);
}

TEST_F(EngineFunctionsTest, ForcingARedrawAndReloadingTheFontsEachMakeANewFrame)
{
    const struct
    {
        const char *name;
        void (*ask)(QuorvelEngineView *);
    } cases[] = {
        {"force redraw", quorvel_engine_force_redraw},
        {"reload fonts", quorvel_engine_reload_fonts},
    };
    ASSERT_NE(createStartedView(), nullptr);
    // The view's first frames settle before each case measures its own.
    FrameLog settled {&counter};
    quorvel_engine_set_next_frame_callback(view, &frameDrawn, &settled);
    quorvel_engine_force_redraw(view);
    ASSERT_TRUE(test::processEventsUntil([&settled] { return settled.calls > 0; }));

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(drainQueuedEvents());
        const int paintsBefore = counter.paints;
        FrameLog log {&counter};
        quorvel_engine_set_next_frame_callback(view, &frameDrawn, &log);
        c.ask(view);
        ASSERT_TRUE(test::processEventsUntil([&log] { return log.calls > 0; }));
        EXPECT_GT(log.paintsAtLastCall, paintsBefore) << "a new frame was painted before the callback";
    }
}

// The program keeps its window hidden until the first frame, so the view cannot be seen when it
// is asked for that frame; waiting for a paint there would keep the window hidden for good.
TEST_F(EngineFunctionsTest, AViewThatCannotBeSeenYetStillAnswersTheFrameCallback)
{
    QWidget *root = createStartedView();
    ASSERT_NE(root, nullptr);
    root->hide();
    ASSERT_TRUE(drainQueuedEvents());
    ASSERT_FALSE(root->windowHandle()->isExposed());

    FrameLog log {&counter};
    quorvel_engine_set_next_frame_callback(view, &frameDrawn, &log);
    quorvel_engine_force_redraw(view);
    EXPECT_TRUE(test::processEventsUntil([&log] { return log.calls > 0; }));
    ASSERT_TRUE(drainQueuedEvents());
    EXPECT_EQ(log.calls, 1);
}

TEST_F(EngineFunctionsTest, LeavesMessagesItDoesNotKnowToTheProgram)
{
    const struct
    {
        unsigned message;
        uintptr_t wparam;
        intptr_t lparam;
    } cases[] = {
        {0x0000, 0, 0}, // WM_NULL
        {0x0005, 0, (600 << 16) | 800}, // WM_SIZE: the program keeps the view over its client area
        {0x001D, 0, 0}, // WM_FONTCHANGE: the program asks for the reload itself
        {0x0010, 0, 0}, // WM_CLOSE: closing is the program's decision
        {0x8001, 7, -7}, // a private message of the program
    };
    ASSERT_NE(createStartedView(), nullptr);
    int topLevel = 0; // stands in for the program's window, which only Windows has
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        intptr_t result = 42;
        EXPECT_EQ(quorvel_engine_handle_message(view, &topLevel, c.message, c.wparam, c.lparam, &result), 0);
        EXPECT_EQ(result, 42) << "an unhandled message leaves the answer alone";
        EXPECT_EQ(quorvel_engine_handle_message(view, &topLevel, c.message, c.wparam, c.lparam, nullptr), 0);
    }
}

TEST_F(EngineFunctionsTest, DestroyingTheViewEndsItsWidgetsAndContainerButNotTheHostsApplication)
{
    QWidget *root = createStartedView();
    ASSERT_NE(root, nullptr);
    const QPointer<QWidget> rootWatch = root;
    const QPointer<QuorvelApp> app = root->findChild<QuorvelApp *>();
    ASSERT_FALSE(lastServices.expired());
    const QCoreApplication *application = QCoreApplication::instance();

    // A frame callback still waiting when the view goes never runs.
    FrameLog log {&counter};
    quorvel_engine_set_next_frame_callback(view, &frameDrawn, &log);
    quorvel_engine_force_redraw(view);
    quorvel_engine_destroy_view(view);
    view = nullptr;

    EXPECT_TRUE(rootWatch.isNull());
    EXPECT_TRUE(app.isNull());
    EXPECT_EQ(QCoreApplication::instance(), application) << "an application the process brought stays";
    // Start-up keeps the container until its last step, which needs no view.
    ASSERT_TRUE(drainQueuedEvents());
    EXPECT_TRUE(lastServices.expired()) << "the container and the services it held are gone";
    EXPECT_EQ(log.calls, 0);
}

TEST_F(EngineFunctionsTest, RefusesBadInputsWithoutAView)
{
    static const char *const kOne[] = {"--lab"};
    const QuorvelEngineProject valid {L"data\\app_assets", L"data\\app.so", "", 1, kOne};
    const QuorvelEngineProject missingArguments {L"data\\app_assets", L"data\\app.so", "", 2, nullptr};
    const QuorvelEngineProject negativeCount {L"data\\app_assets", L"data\\app.so", "", -1, kOne};
    const struct
    {
        const char *name;
        int width;
        int height;
        const QuorvelEngineProject *project;
    } cases[] = {
        {"no project", 800, 600, nullptr},
        {"zero width", 0, 600, &valid},
        {"zero height", 800, 0, &valid},
        {"negative size", -800, -600, &valid},
        {"arguments counted but missing", 800, 600, &missingArguments},
        {"negative argument count", 800, 600, &negativeCount},
    };
    const int windowsBefore = QApplication::topLevelWidgets().size();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quorvel_engine_create_view(c.width, c.height, c.project), nullptr);
    }
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore) << "nothing was left behind";

    // The other functions take a missing view calmly.
    intptr_t result = 42;
    EXPECT_EQ(quorvel_engine_view_window(nullptr), nullptr);
    EXPECT_EQ(quorvel_engine_handle_message(nullptr, nullptr, 0x0005, 0, 0, &result), 0);
    EXPECT_EQ(result, 42);
    FrameLog log;
    quorvel_engine_set_next_frame_callback(nullptr, &frameDrawn, &log);
    quorvel_engine_force_redraw(nullptr);
    quorvel_engine_reload_fonts(nullptr);
    quorvel_engine_destroy_view(nullptr);
    ASSERT_TRUE(drainQueuedEvents());
    EXPECT_EQ(log.calls, 0);
}
