#pragma once

#include "core/async/clock.h"
#include "core/di/app_container.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <functional>

class QGraphicsOpacityEffect;

namespace quorvel {

// The first screen of the run: the product mark and name fade in while the application settles,
// then the screen decides once where the user goes — the dashboard (offline mode, or a
// remembered online session) or the sign-in screen — and hands its place to that screen.
class SplashScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFadeInMs = 700;
    static constexpr std::chrono::milliseconds kDecisionDelay {1800};
    static constexpr int kReplaceFadeMs = 400;

    // The screens it can hand over to (each builds a new screen), and whether the backend client
    // holds a session now.
    struct Targets
    {
        std::function<QWidget *(AppContainer &)> dashboard;
        std::function<QWidget *(AppContainer &)> auth;
        std::function<bool(AppContainer &)> hasSession;
    };
    // The dashboard, the sign-in screen and the backend client of this build.
    static Targets defaultTargets();
    // Whether the set-up backend client holds a current session; false when it was never set up.
    static bool backendHasSession(AppContainer &container);

    explicit SplashScreen(AppContainer &container, Clock &clock = Clock::system(), Targets targets = defaultTargets(),
        QWidget *parent = nullptr);

    // The fade-in's current opacity of the centred column (1 once it has finished).
    qreal contentOpacity() const { return m_opacity; }

    // Makes the mark, the name and the subtitle now, if the first frame has not done so yet.
    void buildContent();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleNavigation();
    void decide();

    AppContainer &m_container;
    Clock &m_clock;
    Targets m_targets;
    QWidget *m_content;
    QGraphicsOpacityEffect *m_effect = nullptr;
    qreal m_opacity = 0;
    bool m_contentRequested = false;
    bool m_contentBuilt = false;
    QPointer<QVariantAnimation> m_fade;
};

} // namespace quorvel
