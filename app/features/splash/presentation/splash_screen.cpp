#include "features/splash/presentation/splash_screen.h"

#include "core/auth/data_mode.h"
#include "core/config/supabase_bootstrap.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/navigation/screen_routes.h"
#include "core/theme/app_text_styles.h"
#include "core/utils/errors.h"
#include "core/widgets/animations.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/navigator.h"
#include "core/widgets/text_label.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/auth/presentation/auth_screen.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Opening the dashboard from the splash counts as a login; the entry never holds up navigation.
void recordStartupLogin(AppContainer &container, bool offline)
{
    try {
        AuditAction action;
        action.action = QStringLiteral("auth.login");
        action.entityType = QStringLiteral("session");
        action.description = offline ? QStringLiteral("Opened Quorvel (Offline Mode)")
                                     : QStringLiteral("Resumed the signed-in session (Online Mode)");
        action.metadata = Json {{"mode", offline ? "offline" : "online"}, {"trigger", "startup"}};
        container.read(logAuditActionUseCaseProvider)->record(std::move(action));
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("SplashScreen: the start-up audit entry failed (non-fatal): ")
            + describeError(std::current_exception()));
    }
}

} // namespace

// A client that was never set up (start-up failed or timed out) holds no session.
bool SplashScreen::backendHasSession(AppContainer &container)
{
    try {
        const auto bootstrap = container.read(supabaseBootstrapProvider);
        const auto client = bootstrap ? bootstrap->client() : nullptr;
        return client && client->auth().currentSession().has_value();
    } catch (...) {
        return false;
    }
}

SplashScreen::Targets SplashScreen::defaultTargets()
{
    Targets targets;
    targets.dashboard = [](AppContainer &container) -> QWidget * { return createDashboardScreen(container); };
    targets.auth = [](AppContainer &container) -> QWidget * { return new AuthScreen(container); };
    targets.hasSession = &SplashScreen::backendHasSession;
    return targets;
}

SplashScreen::SplashScreen(AppContainer &container, Clock &clock, Targets targets, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_clock(clock)
    , m_targets(std::move(targets))
{
    setObjectName(QStringLiteral("splashScreen"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    outer->addWidget(m_content, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    m_effect = new QGraphicsOpacityEffect(m_content);
    m_effect->setOpacity(0);
    m_content->setGraphicsEffect(m_effect);
    const QEasingCurve curve = Curves::easeIn();
    m_fade = animateValue(
        this, 0, 1, Animations::duration(kFadeInMs),
        [this, curve](qreal t) {
            m_opacity = curve.valueForProgress(t);
            if (m_effect)
                m_effect->setOpacity(m_opacity);
        },
        [this] {
            m_opacity = 1;
            // A finished fade needs no effect; dropping it keeps the text crisp.
            m_content->setGraphicsEffect(nullptr);
            m_effect = nullptr;
        });

    scheduleNavigation();
}

void SplashScreen::paintEvent(QPaintEvent *event)
{
    // The column starts fully transparent, so the first frame is the white page whatever it
    // holds: the mark and the text (and their fonts) are made right after that frame, which
    // brings the window up sooner.
    if (!m_contentRequested) {
        m_contentRequested = true;
        QTimer::singleShot(0, this, &SplashScreen::buildContent);
    }
    QWidget::paintEvent(event);
}

void SplashScreen::buildContent()
{
    if (m_contentBuilt)
        return;
    m_contentBuilt = true;
    auto *column = static_cast<QVBoxLayout *>(m_content->layout());
    column->addWidget(new AppLogo(72, m_content), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    QLabel *name = makeLabel(QStringLiteral("Quorvel"), AppTextStyles::brandTitle(), m_content);
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    column->addSpacing(6);
    QLabel *line
        = makeLabel(QStringLiteral("Smart Laboratory Management System"), AppTextStyles::subtitle(), m_content);
    line->setAlignment(Qt::AlignHCenter);
    column->addWidget(line);
}

void SplashScreen::scheduleNavigation()
{
    m_clock.singleShot(kDecisionDelay, this, [this] { decide(); });
}

void SplashScreen::decide()
{
    Navigator *navigator = Navigator::of(this);
    if (!navigator || !navigator->isMounted(this))
        return;

    const DataMode mode = m_container.read(activeDataModeProvider)->mode();
    const bool isOffline = mode == DataMode::offline;
    const bool hasRememberedSession
        = mode == DataMode::online && m_targets.hasSession && m_targets.hasSession(m_container);
    const bool toDashboard = isOffline || hasRememberedSession;
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    StartupDiagnostics::log(QStringLiteral("SplashScreen: DataMode=%1, isOffline=%2, hasRememberedSession=%3 => %4")
                                .arg(dataModeLogText(mode), flag(isOffline), flag(hasRememberedSession),
                                    toDashboard ? QStringLiteral("DashboardScreen") : QStringLiteral("AuthScreen")));

    if (toDashboard)
        recordStartupLogin(m_container, isOffline);

    QWidget *target = toDashboard ? m_targets.dashboard(m_container) : m_targets.auth(m_container);
    navigator->pushReplacement(target, Transition::fade(kReplaceFadeMs));
}

} // namespace quorvel
