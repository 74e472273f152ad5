#include "core/auth/data_mode.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/widgets/navigator.h"
#include "features/splash/presentation/splash_screen.h"
#include "support/qt_printers.h"
#include "support/recording_audit.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QLabel>
#include <QTest>

#include <QFile>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

class SplashScreenTest : public UiFixture<AppSupportTest>
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        recordAuditInto(container, audit);
        openWindow();
    }

    // Stand-ins for the two targets, so the decision is seen without building either screen.
    SplashScreen::Targets targets(bool hasSession)
    {
        SplashScreen::Targets t;
        t.dashboard = [](AppContainer &) {
            auto *w = new QWidget;
            w->setObjectName(QStringLiteral("dashboard"));
            return w;
        };
        t.auth = [](AppContainer &) {
            auto *w = new QWidget;
            w->setObjectName(QStringLiteral("auth"));
            return w;
        };
        t.hasSession = [hasSession](AppContainer &) { return hasSession; };
        return t;
    }

    SplashScreen *showSplash(SplashScreen::Targets t)
    {
        auto *splash = new SplashScreen(container, clock, std::move(t));
        window()->navigator()->pushReplacement(splash, Transition::none());
        return splash;
    }

    QStringList splashLines() { return logMessages().filter(QStringLiteral("SplashScreen:")); }

    AppContainer container;
    FakeClock clock;
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
};

} // namespace

TEST_F(SplashScreenTest, DecidesAfterTheFixedPauseAndRecordsOpeningTheDashboard)
{
    struct Case
    {
        const char *name;
        DataMode mode;
        bool session;
        QString target;
        QString logLine;
        QString description; // empty: no audit entry
        QString modeMeta;
    };
    const QList<Case> cases = {
        {"offline", DataMode::offline, false, QStringLiteral("dashboard"),
            QStringLiteral("SplashScreen: DataMode=DataMode.offline, isOffline=true, hasRememberedSession=false "
                           "=> DashboardScreen"),
            QStringLiteral("Opened Quorvel (Offline Mode)"), QStringLiteral("offline")},
        // A session left in the client does not count in offline mode.
        {"offline with a session", DataMode::offline, true, QStringLiteral("dashboard"),
            QStringLiteral("SplashScreen: DataMode=DataMode.offline, isOffline=true, hasRememberedSession=false "
                           "=> DashboardScreen"),
            QStringLiteral("Opened Quorvel (Offline Mode)"), QStringLiteral("offline")},
        {"online with a remembered session", DataMode::online, true, QStringLiteral("dashboard"),
            QStringLiteral("SplashScreen: DataMode=DataMode.online, isOffline=false, hasRememberedSession=true "
                           "=> DashboardScreen"),
            QStringLiteral("Resumed the signed-in session (Online Mode)"), QStringLiteral("online")},
        {"online without a session", DataMode::online, false, QStringLiteral("auth"),
            QStringLiteral("SplashScreen: DataMode=DataMode.online, isOffline=false, hasRememberedSession=false "
                           "=> AuthScreen"),
            QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        audit->actions.clear();
        container.read(activeDataModeProvider)->setMode(c.mode);
        SplashScreen *splash = showSplash(targets(c.session));
        EXPECT_EQ(splash->contentOpacity(), 1.0);

        clock.advance(1799ms);
        EXPECT_EQ(window()->navigator()->topScreen(), splash) << "nothing happens before 1.8 s";
        EXPECT_TRUE(splashLines().isEmpty());
        EXPECT_TRUE(audit->actions.isEmpty());

        clock.advance(1ms);
        QCoreApplication::processEvents();
        EXPECT_EQ(window()->navigator()->topScreen()->objectName(), c.target);
        EXPECT_EQ(window()->navigator()->depth(), 1) << "the splash's route is replaced, not covered";
        EXPECT_EQ(splashLines(), QStringList {c.logLine});
        if (c.description.isEmpty()) {
            EXPECT_TRUE(audit->actions.isEmpty());
        } else {
            ASSERT_EQ(audit->actions.size(), 1);
            const AuditAction &entry = audit->actions.first();
            EXPECT_EQ(entry.action, QStringLiteral("auth.login"));
            EXPECT_EQ(entry.entityType, QStringLiteral("session"));
            EXPECT_EQ(entry.description, c.description);
            EXPECT_FALSE(entry.entityId);
            const Json expected = Json {{"mode", c.modeMeta.toStdString()}, {"trigger", "startup"}};
            EXPECT_EQ(entry.metadata, std::optional<Json>(expected));
        }

        // The decision is taken once.
        clock.advance(10s);
        EXPECT_EQ(splashLines().size(), 1);
        StartupDiagnostics::flush();
        StartupDiagnostics::resetForTesting();
        QFile::remove(supportFile(StartupDiagnostics::logFileName()));
    }
}

// The column is transparent in the first frame, so its mark and text are made just after it:
// they must then exist, with the product's texts.
TEST_F(SplashScreenTest, TheMarkAndTextsFollowTheFirstFrame)
{
    SplashScreen *splash = showSplash(targets(false));
    QStringList texts;
    const auto collect = [&] {
        texts.clear();
        for (const QLabel *label : splash->findChildren<QLabel *>())
            texts << label->text();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            collect();
            return texts.size() == 2;
        },
        2000));
    EXPECT_EQ(texts, (QStringList {QStringLiteral("Quorvel"), QStringLiteral("Smart Laboratory Management System")}));
    splash->buildContent(); // a second call adds nothing
    collect();
    EXPECT_EQ(texts.size(), 2);
}

TEST_F(SplashScreenTest, AFailingAuditEntryDoesNotStopTheDashboard)
{
    container.overrideWith(logAuditActionUseCaseProvider,
        [](AppContainer &) -> std::shared_ptr<LogAuditActionUseCase> { throw std::runtime_error("audit log down"); });
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    showSplash(targets(false));
    clock.advance(1800ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(window()->navigator()->topScreen()->objectName(), QStringLiteral("dashboard"));
    EXPECT_TRUE(logMessages().contains(QStringLiteral(
        "SplashScreen: the start-up audit entry failed (non-fatal): std::runtime_error: audit log down")))
        << logMessages().join('\n').toStdString();
}

TEST_F(SplashScreenTest, AClientThatWasNeverSetUpHasNoSessionAndOpensTheSignInScreen)
{
    // The real check: the backend set-up failed or timed out at start-up, so there is no client.
    EXPECT_FALSE(SplashScreen::backendHasSession(container));
    SplashScreen::Targets t = targets(false);
    t.hasSession = &SplashScreen::backendHasSession;
    showSplash(std::move(t));
    clock.advance(1800ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(window()->navigator()->topScreen()->objectName(), QStringLiteral("auth"));
    EXPECT_TRUE(audit->actions.isEmpty());
}

TEST_F(SplashScreenTest, ASplashNoLongerShownDecidesNothing)
{
    showSplash(targets(true));
    auto *other = new QWidget;
    window()->navigator()->pushReplacement(other, Transition::none());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    clock.advance(1800ms);
    EXPECT_EQ(window()->navigator()->topScreen(), other);
    EXPECT_TRUE(splashLines().isEmpty());
    EXPECT_TRUE(audit->actions.isEmpty());
}
