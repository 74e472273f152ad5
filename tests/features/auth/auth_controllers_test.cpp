#include "features/admin/presentation/admin_providers.h"
#include "features/auth/data/auth_repository_impl.h"
#include "features/auth/domain/auth_failure.h"
#include "features/auth/presentation/auth_controllers.h"
#include "features/auth/presentation/auth_providers.h"

#include "core/auth/data_mode.h"
#include "core/config/config_test_support.h"
#include "support/recording_audit.h"
#include "support/scripted_auth_repository.h"

#include <QSignalSpy>

using namespace quorvel;
using namespace quorvel::test;
using Reply = FakeHttpTransport::Reply;

namespace {

class AuthControllersTest : public ConfigTest
{
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        container = makeContainer();
        container->overrideWithValue<AuthRepository>(authRepositoryProvider, repository);
        recordAuditInto(*container, audit);
    }
    std::unique_ptr<AppContainer> container;
    std::shared_ptr<ScriptedAuthRepository> repository = std::make_shared<ScriptedAuthRepository>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
};

} // namespace

TEST_F(AuthControllersTest, LoginGoesIdleLoadingDoneAndRecordsTheSignIn)
{
    LoginController controller(*container);
    EXPECT_EQ(controller.state().state(), AsyncValue<std::monostate>::State::Data) << "idle at first";
    QList<AsyncValue<std::monostate>::State> states;
    QObject::connect(&controller, &LoginController::changed, [&] { states.append(controller.state().state()); });

    runTask(controller.submit(QStringLiteral("  owner@lab.test \t"), QStringLiteral("  pw  ")));
    EXPECT_EQ(states, (QList {AsyncValue<std::monostate>::State::Loading, AsyncValue<std::monostate>::State::Data}));
    EXPECT_EQ(repository->seen, (QStringList {QStringLiteral("owner@lab.test"), QStringLiteral("  pw  ")}));
    ASSERT_EQ(audit->actions.size(), 1);
    const AuditAction &entry = audit->actions.first();
    EXPECT_EQ(entry.action, QStringLiteral("auth.login"));
    EXPECT_EQ(entry.entityType, QStringLiteral("session"));
    EXPECT_EQ(entry.description, QStringLiteral("Signed in (Online Mode)"));
    EXPECT_EQ(entry.metadata, std::optional<Json>(Json {{"mode", "online"}}));
    EXPECT_FALSE(entry.entityId);

    // A failed sign-in: the error state carries the failure, and nothing is recorded.
    repository->failure
        = std::make_exception_ptr(AuthFailure(QStringLiteral("Incorrect email or password. Please try again.")));
    runTask(controller.submit(QStringLiteral("owner@lab.test"), QStringLiteral("bad")));
    ASSERT_TRUE(controller.state().hasError());
    EXPECT_EQ(controller.state().errorMessage(), QStringLiteral("Incorrect email or password. Please try again."));
    EXPECT_EQ(audit->actions.size(), 1);

    // A failing audit never fails the sign-in.
    repository->failure = nullptr;
    audit->fail = true;
    runTask(controller.submit(QStringLiteral("owner@lab.test"), QStringLiteral("pw")));
    EXPECT_FALSE(controller.state().hasError());
}

TEST_F(AuthControllersTest, SignUpAndResetTrimTheirTextsButNotThePassword)
{
    repository->needsVerification = true;
    SignUpController signUp(*container);
    EXPECT_EQ(signUp.state().value(), std::nullopt);
    runTask(signUp.submit(QStringLiteral(" new@lab.test "), QStringLiteral(" City Lab "), QByteArray("logo"),
        QStringLiteral(" +15550100 "), QStringLiteral(" Dr Rao "), QStringLiteral(" Pw#1 ")));
    EXPECT_EQ(repository->seen,
        (QStringList {QStringLiteral("new@lab.test"), QStringLiteral("City Lab"), QStringLiteral("+15550100"),
            QStringLiteral("Dr Rao"), QStringLiteral(" Pw#1 ")}));
    EXPECT_EQ(repository->seenLogo, std::optional<QByteArray>("logo"));
    EXPECT_EQ(signUp.state().value(), std::optional<SignUpResult>(SignUpResult {true}));
    EXPECT_TRUE(audit->actions.isEmpty());

    ForgotPasswordController forgot(*container);
    runTask(forgot.submit(QStringLiteral("\towner@lab.test  ")));
    EXPECT_EQ(repository->seen, QStringList {QStringLiteral("owner@lab.test")});
    EXPECT_FALSE(forgot.state().hasError());
}

TEST_F(AuthControllersTest, AFormClosedDuringTheRequestIsLeftAlone)
{
    repository->gate.emplace();
    auto controller = std::make_unique<LoginController>(*container);
    auto task = controller->submit(QStringLiteral("owner@lab.test"), QStringLiteral("pw"));
    EXPECT_TRUE(controller->state().isLoading());
    controller.reset();
    repository->gate->setValue();
    runTask(std::move(task));
    EXPECT_EQ(audit->actions.size(), 1) << "the sign-in happened, so it is recorded";
}

// Through every layer down to the transport: the controller sets the backend up when start-up
// could not, and reports a configuration that cannot be used in its own words.
class AuthThroughTheClientTest : public ConfigTest
{
};

TEST_F(AuthThroughTheClientTest, TheControllerRetriesTheSetUpAndSignsIn)
{
    writeEnv("SUPABASE_URL=http://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=sb_publishable_k\n");
    auto container = makeContainer();
    LoginController controller(*container);
    runTask(controller.submit(QStringLiteral("owner@lab.test"), QStringLiteral("pw")));
    ASSERT_TRUE(controller.state().hasError());
    EXPECT_TRUE(
        controller.state().errorMessage().startsWith(QStringLiteral("SUPABASE_URL in .env must start with https://")));
    EXPECT_TRUE(transport->requests().isEmpty());

    writeEnv("SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=sb_publishable_k\n");
    transport->on("POST", QStringLiteral("/auth/v1/token"),
        Reply::json(200,
            Json {{"access_token", "a"}, {"token_type", "bearer"}, {"expires_in", 3600}, {"refresh_token", "r"},
                {"user", Json {{"id", "u-1"}, {"email", "owner@lab.test"}}}}));
    runTask(controller.submit(QStringLiteral("owner@lab.test"), QStringLiteral("pw")));
    EXPECT_FALSE(controller.state().hasError()) << qPrintable(controller.state().errorMessage());
    EXPECT_EQ(container->read(supabaseClientProvider)->requireUserId(), QStringLiteral("u-1"));
    // The sign-in is recorded in the online audit log.
    EXPECT_TRUE(processEventsUntil([&] {
        for (const HttpRequest &r : transport->requests())
            if (r.method == "POST" && r.url.path().endsWith(QStringLiteral("/rest/v1/audit_logs"))
                && r.body.contains("\"action\":\"auth.login\""))
                return true;
        return false;
    }));
}

TEST_F(AuthThroughTheClientTest, EveryFaultAtSignInEndsAsItsSentence)
{
    writeEnv("SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=sb_publishable_k\n");
    const auto explained = [](LoginNetworkCause cause) {
        return LoginNetworkDiagnosis::messageFor(cause, QStringLiteral("abc.supabase.co"));
    };
    const QString unable = QStringLiteral("Unable to log in right now. Please check your connection and try again.");
    struct Case
    {
        const char *name;
        Reply reply;
        LoginConnectionProbe probe;
        QString message;
    };
    const QList<Case> cases = {
        {"refused", Reply::failure(TransportErrorKind::connectionRefused), {true, false},
            explained(LoginNetworkCause::cannotConnect)},
        {"name not found", Reply::failure(TransportErrorKind::hostNotFound), {false, false},
            explained(LoginNetworkCause::nameNotFound)},
        {"TLS failure", Reply::failure(TransportErrorKind::secureConnection), {true, true},
            explained(LoginNetworkCause::secureConnection)},
        {"time-out", Reply::failure(TransportErrorKind::timedOut), {true, true},
            explained(LoginNetworkCause::timedOut)},
        {"cut", Reply::failure(TransportErrorKind::connectionClosed), {true, true},
            explained(LoginNetworkCause::connectionCut)},
        {"gateway down", Reply::raw(503, "<html>Service Unavailable</html>"), {true, true},
            explained(LoginNetworkCause::other)},
        {"500 without JSON", Reply::raw(500, "<html>Internal Server Error</html>"), {true, true}, unable},
        {"500 with JSON", Reply::json(500, Json {{"msg", "Database error querying schema"}}), {true, true},
            QStringLiteral("Database error querying schema")},
        {"truncated JSON", Reply::raw(200, R"({"access_token":"a","refresh)", "application/json"), {true, true},
            unable},
        {"wrong password",
            Reply::json(400, Json {{"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}}),
            {true, true}, QStringLiteral("Incorrect email or password. Please try again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport->on("POST", QStringLiteral("/auth/v1/token"), c.reply);
        auto container = makeContainer();
        // The real repository, with the probe answering as the case says instead of the network.
        const LoginConnectionProbe probe = c.probe;
        container->overrideWith<AuthRepository>(authRepositoryProvider, [probe](AppContainer &c) {
            return std::make_shared<AuthRepositoryImpl>(c.read(authRemoteDataSourceProvider),
                [probe](QString) -> QCoro::Task<LoginConnectionProbe> { co_return LoginConnectionProbe(probe); });
        });
        LoginController controller(*container);
        runTask(controller.submit(QStringLiteral("owner@lab.test"), QStringLiteral("pw")));
        ASSERT_TRUE(controller.state().hasError());
        EXPECT_EQ(controller.state().errorMessage(), c.message);
        EXPECT_FALSE(container->read(supabaseClientProvider)->auth().currentSession());
    }
}

TEST_F(AuthThroughTheClientTest, IsAdminAsksOnlineAndCountsOnlyATrueAnswer)
{
    writeEnv("SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=sb_publishable_k\n");
    struct Case
    {
        const char *name;
        DataMode mode;
        Reply reply;
        bool isAdmin;
        bool error;
        int requests;
    };
    const QList<Case> cases = {
        {"offline: nobody, and nothing asked", DataMode::offline, Reply::json(200, true), false, false, 0},
        {"operator", DataMode::online, Reply::json(200, true), true, false, 1},
        {"lab owner", DataMode::online, Reply::json(200, false), false, false, 1},
        {"null answer", DataMode::online, Reply::json(200, nullptr), false, true, 1},
        {"text answer", DataMode::online, Reply::json(200, "true"), false, true, 1},
        {"server error", DataMode::online, Reply::json(500, Json {{"message", "boom"}, {"code", "XX000"}}), false, true,
            1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport->clearRequests();
        transport->on("POST", QStringLiteral("/rest/v1/rpc/is_admin"), c.reply);
        auto container = makeContainer();
        runTask(container->read(supabaseBootstrapProvider)->init());
        container->read(activeDataModeProvider)->setMode(c.mode);
        auto notifier = container->read(isAdminProvider);
        EXPECT_FALSE(notifier->isAdmin()) << "loading counts as false";
        processEventsUntil([&] { return !notifier->state().isLoading(); });
        EXPECT_EQ(notifier->isAdmin(), c.isAdmin);
        EXPECT_EQ(notifier->state().hasError(), c.error);
        EXPECT_EQ(transport->requestsTo(QStringLiteral("/rest/v1/rpc/is_admin")).size(), c.requests);
        container->read(activeDataModeProvider)->setMode(DataMode::online);
    }

    // A change of mode rebuilds the value.
    transport->on("POST", QStringLiteral("/rest/v1/rpc/is_admin"), Reply::json(200, true));
    auto container = makeContainer();
    runTask(container->read(supabaseBootstrapProvider)->init());
    auto online = container->read(isAdminProvider);
    processEventsUntil([&] { return !online->state().isLoading(); });
    EXPECT_TRUE(online->isAdmin());
    container->read(activeDataModeProvider)->setMode(DataMode::offline);
    EXPECT_FALSE(container->isBuilt(isAdminProvider));
    EXPECT_FALSE(container->read(isAdminProvider)->isAdmin());
    container->read(activeDataModeProvider)->setMode(DataMode::online);
}
