#pragma once

// A fixture for tests that drive real widgets offscreen: the theme is installed, animations
// finish at once, and a window holding a route stack is at hand.

#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"
#include "core/widgets/navigator.h"
#include "support/test_support.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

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

// While it lives: animations finish at once and the theme is installed. When it goes, deferred
// deletions of popped screens run, before the next test.
class InstantUi
{
public:
    InstantUi()
        : m_wasInstant(Animations::instant())
    {
        Animations::setInstant(true);
        AppTheme::light().apply();
    }
    ~InstantUi()
    {
        Animations::setInstant(m_wasInstant);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    InstantUi(const InstantUi &) = delete;
    InstantUi &operator=(const InstantUi &) = delete;

private:
    bool m_wasInstant;
};

class UiTest : public ::testing::Test
{
protected:
    void SetUp() override { m_ui.emplace(); }
    void TearDown() override { m_ui.reset(); }

private:
    std::optional<InstantUi> m_ui;
};

// The same for tests that also need their own application-support folder.
class UiAppSupportTest : public AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        m_ui.emplace();
    }
    void TearDown() override
    {
        m_ui.reset();
        AppSupportTest::TearDown();
    }

private:
    std::optional<InstantUi> m_ui;
};

} // namespace quorvel::test
