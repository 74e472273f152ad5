#pragma once

// A dashboard section's screen shown alone in a window, over a container of its own: each show
// starts from a fresh container stocked by the caller.

#include "core/di/app_container.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <functional>
#include <memory>

namespace quorvel::test {

class SectionHost
{
public:
    ~SectionHost() { reset(); }

    // Shows a new `Screen` at `size` once `fill` has stocked its container, and waits until the
    // screen shows `content`.
    template<typename Screen>
    Screen *show(QSize size, const std::function<void(AppContainer &)> &fill, typename Screen::Content content)
    {
        reset();
        container = std::make_unique<AppContainer>();
        fill(*container);
        window = std::make_unique<NavigatorWindow>(size);
        auto *screen = new Screen(*container);
        window->navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([screen, content] { return screen->content() == content; }));
        return screen;
    }

    void reset()
    {
        window.reset();
        QCoreApplication::processEvents();
        container.reset();
    }

    std::unique_ptr<AppContainer> container;
    std::unique_ptr<NavigatorWindow> window;
};

} // namespace quorvel::test
