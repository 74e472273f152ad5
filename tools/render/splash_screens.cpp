// The splash screen as it looks once its fade-in has finished.

#include "core/async/clock.h"
#include "features/splash/presentation/splash_screen.h"
#include "render_registry.h"

namespace quorvel::render {

namespace {

// Never fires: the picture keeps the splash instead of moving on to the next screen.
class StoppedClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    void singleShot(std::chrono::milliseconds, QObject *, std::function<void()>) override { }
};

} // namespace

QUORVEL_RENDERABLE("splash", "the splash screen after its fade-in", QSize(1280, 720), [](RenderContext &ctx) {
    static StoppedClock clock;
    ctx.setScreen(new SplashScreen(ctx.container, clock));
});

} // namespace quorvel::render
