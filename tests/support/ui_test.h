#pragma once

// Fixtures for tests that drive real widgets offscreen: animations finish at once, the theme is
// installed, and a window holding a route stack is at hand.

#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/navigator.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include <gtest/gtest.h>

namespace quorvel::test {

// A top-level window whose only content is a navigator with a plain home screen.
class NavigatorWindow
{
public:
    explicit NavigatorWindow(QSize size = QSize(800, 600))
        : m_window(std::make_unique<QWidget>())
        , m_navigator(new Navigator(m_window.get()))
        , m_home(new QWidget)
    {
        m_home->setObjectName(QStringLiteral("home"));
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_navigator);
        m_navigator->push(m_home, RouteOptions {RouteKind::Page, Transition::none()});
        m_window->resize(size);
        m_window->show();
        // Keyboard focus needs an active window.
        m_window->activateWindow();
        QApplication::setActiveWindow(m_window.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    QWidget *window() const { return m_window.get(); }
    Navigator *navigator() const { return m_navigator; }
    QWidget *home() const { return m_home; }
    void close() { m_window.reset(); }

private:
    std::unique_ptr<QWidget> m_window;
    Navigator *m_navigator;
    QWidget *m_home;
};

// The text of the floating message on show over `navigator`; empty when none is.
inline QString floatingMessage(const Navigator *navigator)
{
    const FloatingMessenger *messenger = navigator ? navigator->messenger() : nullptr;
    return messenger && messenger->isShowing() ? messenger->currentText() : QString();
}

// Who installs the theme: the fixture, or the application under test, which must do it itself
// (installing it first would hide that it does not).
enum class UiTheme { light, leftToTheApp };

// Turns the fixture `Base` into a widget test: while it runs animations finish at once and the
// theme is installed; at its end the test's window closes, the screens popped meanwhile are
// deleted, and the animations switch back.
template<typename Base = ::testing::Test>
class UiFixture : public Base
{
protected:
    explicit UiFixture(UiTheme theme = UiTheme::light)
        : m_theme(theme)
    { }

    void SetUp() override
    {
        Base::SetUp();
        m_wasInstant = Animations::instant();
        Animations::setInstant(true);
        if (m_theme == UiTheme::light)
            AppTheme::light().apply();
    }
    void TearDown() override
    {
        closeWindow();
        Animations::setInstant(m_wasInstant);
        Base::TearDown();
    }

    // The test's window, open until the test ends.
    NavigatorWindow &openWindow(QSize size = QSize(800, 600))
    {
        m_window = std::make_unique<NavigatorWindow>(size);
        return *m_window;
    }
    NavigatorWindow *window() const { return m_window.get(); }

    // Closes the window and deletes every screen popped meanwhile. A fixture that owns what the
    // screens point at (a container) calls it before letting that go.
    void closeWindow()
    {
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    UiTheme m_theme;
    bool m_wasInstant = false;
    std::unique_ptr<NavigatorWindow> m_window;
};

using UiTest = UiFixture<>;

} // namespace quorvel::test
