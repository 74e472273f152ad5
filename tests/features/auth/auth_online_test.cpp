// The accounts data layer against a real quorvel-backend: sign-up with a logo, sign-in with and
// without remember-me across runs, renewal of the session, sign-out, the reset mail, and the
// backend's answers turned into the sentences users read.

#ifdef QUORVEL_WITH_BACKEND

#include "core/storage/remember_me_local_storage.h"
#include "features/auth/domain/auth_failure.h"
#include "features/auth/presentation/auth_controllers.h"
#include "features/auth/presentation/auth_providers.h"

#include "core/config/config_test_support.h"
#include "support/images.h"
#include "support/test_backend.h"

#include "backend_fixture.h"

#include <QImage>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;
using quorvel::backend::testing::BackendFixture;
using quorvel::backend::testing::TestUser;

namespace {

// Each test writes a .env that points at the shared backend, and startRun builds a fresh container
// on it for every simulated run of the program.
class AuthOnlineTest : public ConfigTest
{
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        backend = &BackendFixture::instance();
        // A later rewrite takes effect in the next startRun only; the offline run in the refusal
        // test relies on this.
        writeEnv("SUPABASE_URL=" + QByteArray::fromStdString(backend->baseUrl())
            + "\nSUPABASE_PUBLISHABLE_KEY=" + QByteArray::fromStdString(backend->publishableKey()) + "\n");
    }

    // One run of the program: the real network, the secure store shared between runs as the
    // platform's would be, the preferences file of the test folder.
    std::unique_ptr<AppContainer> startRun()
    {
        auto container = std::make_unique<AppContainer>();
        // Every run gets the same SecureStore object, so a session one run persists is visible to
        // the next, as on one PC.
        container->overrideWithValue<SecureStore>(secureStoreProvider, secureStore);
        // Tests check for a resumed session right after this returns, so any restoring happens
        // inside init.
        runTask(container->read(supabaseBootstrapProvider)->init());
        return container;
    }

    std::optional<AuthSession> sessionOf(AppContainer &container)
    {
        return container.read(supabaseClientProvider)->auth().currentSession();
    }

    QString loginMessage(AppContainer &container, const QString &email, const QString &password)
    {
        LoginController controller(container);
        runTask(controller.submit(email, password));
        // Empty on success; otherwise the sentence held by the controller's error state.
        return controller.state().hasError() ? controller.state().errorMessage() : QString();
    }

    BackendFixture *backend = nullptr;
};

} // namespace

TEST_F(AuthOnlineTest, SignUpWithALogoThenSignInRememberedOnlyWithRememberMe)
{
    const QString email = uniqueEmail("lab");
    const QString password = QStringLiteral("Secret#12345");
    QString ownerId;
    {
        auto run = startRun();
        runTask(run->read(rememberMeLocalStorageProvider)->setRememberMe(true)); // as the sign-up form does
        SignUpController signUp(*run);
        // The email and the lab name are padded with spaces. The stored lab name comes back
        // trimmed as "City Lab", and the bare address signs in later.
        runTask(signUp.submit(QStringLiteral(" ") + email, QStringLiteral(" City Lab "),
            plainImage(QSize(800, 600), "JPG", Qt::darkCyan), QStringLiteral("+15550100"), QStringLiteral("Dr Rao"),
            password));
        ASSERT_FALSE(signUp.state().hasError()) << qPrintable(signUp.state().errorMessage());
        // SignUpResult {false} means no email verification is needed, so this sign-up returned a
        // session, which is what allows the logo upload.
        EXPECT_EQ(signUp.state().value(), std::optional<SignUpResult>(SignUpResult {false}));

        auto client = run->read(supabaseClientProvider);
        ownerId = client->requireUserId();
        const Json lab = runTask(client->from(QStringLiteral("labs"))
                                     .select(QStringLiteral("lab_name,owner_name,mobile_number,logo_path"))
                                     .eq(QStringLiteral("owner_id"), ownerId)
                                     .single());
        EXPECT_EQ(lab["lab_name"], "City Lab");
        EXPECT_EQ(lab["owner_name"], "Dr Rao");
        EXPECT_EQ(lab["mobile_number"], "+15550100");
        EXPECT_EQ(lab["logo_path"], (ownerId + QStringLiteral("/logo.png")).toStdString());
        const QByteArray logo = runTask(
            client->storage().from(QStringLiteral("lab-branding")).download(ownerId + QStringLiteral("/logo.png")));
        const QImage stored = QImage::fromData(logo, "PNG");
        // An 800x600 JPEG becomes a 512x384 PNG: the 4:3 ratio is kept with 512 on the wider side.
        EXPECT_EQ(stored.size(), QSize(512, 384));

        // The sign-up form signs the new account out again.
        runTask(run->read(logoutUseCaseProvider)->call());
        EXPECT_FALSE(sessionOf(*run));
    }
    // Each startRun() here is a new run that only shares the secure store.
    EXPECT_FALSE(sessionOf(*startRun())) << "signed out: the next run starts at the sign-in screen";

    {
        auto run = startRun();
        runTask(run->read(rememberMeLocalStorageProvider)->setRememberMe(true));
        // Sign-in succeeds with a padded address, so the email is trimmed before it is sent.
        EXPECT_EQ(loginMessage(*run, QStringLiteral("  ") + email, password), QString());
    }
    {
        auto run = startRun();
        // A new run with no sign-in: the session comes from the store written by the previous run.
        ASSERT_TRUE(sessionOf(*run)) << "remembered";
        EXPECT_EQ(sessionOf(*run)->user.id, ownerId);
        // The resumed session works for the lab's own rows.
        const Json lab = runTask(run->read(supabaseClientProvider)
                                     ->from(QStringLiteral("labs"))
                                     .select(QStringLiteral("lab_name"))
                                     .eq(QStringLiteral("owner_id"), ownerId)
                                     .single());
        EXPECT_EQ(lab["lab_name"], "City Lab");

        // The same PC, remember-me off this time.
        runTask(run->read(rememberMeLocalStorageProvider)->setRememberMe(false));
        EXPECT_EQ(loginMessage(*run, email, password), QString());
        // Without remember-me the sign-in still gives a session for the current run.
        EXPECT_TRUE(sessionOf(*run));
    }
    EXPECT_FALSE(sessionOf(*startRun())) << "a sign-in without remember-me is not resumed";
}

TEST_F(AuthOnlineTest, TheBackendsRefusalsBecomeTheirSentences)
{
    const TestUser user = backend->createUser();
    auto run = startRun();
    EXPECT_EQ(loginMessage(*run, QString::fromStdString(user.email), QStringLiteral("not the password")),
        QStringLiteral("Incorrect email or password. Please try again."));
    EXPECT_FALSE(sessionOf(*run));

    // A second sign-up with the address of an account that already exists.
    SignUpController again(*run);
    runTask(again.submit(QString::fromStdString(user.email), QStringLiteral("Lab"), std::nullopt,
        QStringLiteral("+15550100"), QStringLiteral("Owner"), QStringLiteral("Secret#12345")));
    ASSERT_TRUE(again.state().hasError());
    EXPECT_EQ(again.state().errorMessage(),
        QStringLiteral("An account with this email already exists. Try logging in instead."));

    // A backend that cannot be reached: the longer explanation, after a probe of the host.
    writeEnv("SUPABASE_URL=http://127.0.0.1:9\nSUPABASE_PUBLISHABLE_KEY="
        + QByteArray::fromStdString(backend->publishableKey()) + "\n");
    auto offline = startRun();
    const QString message
        = loginMessage(*offline, QString::fromStdString(user.email), QString::fromStdString(user.password));
    EXPECT_TRUE(
        message.startsWith(QStringLiteral("Network error. Please check your connection and try again. This PC found "
                                          "\"127.0.0.1\" but could not open a connection to it.")))
        << qPrintable(message);
    // Exactly one diagnosis line, so the failure was classified and the host probed once.
    EXPECT_EQ(logMessages()
                  .filter(QStringLiteral("Login: network failure (AuthRetryableFetchError) -> cannotConnect; "
                                         "host=127.0.0.1; name found=true; port 443 reachable=false"))
                  .size(),
        1);
}

TEST_F(AuthOnlineTest, RenewalBeforeExpiryAndSignOutThatEndsTheSessionOnTheServer)
{
    const TestUser user = backend->createUser();
    FakeClock clock(QDateTime::currentDateTimeUtc());
    auto client = signedInClient(*backend, user, clock);
    const AuthSession first = *client->auth().currentSession();

    // Close to expiry, the next request renews the session first and goes with the new token.
    clock.advance(std::chrono::seconds(first.expiresAt - clock.now().toSecsSinceEpoch() - 30));
    const Json lab = runTask(client->from(QStringLiteral("labs")).select(QStringLiteral("lab_name")).single());
    EXPECT_EQ(lab["lab_name"], "Test Lab");
    const AuthSession second = *client->auth().currentSession();
    EXPECT_NE(second.accessToken, first.accessToken);
    EXPECT_NE(second.refreshToken, first.refreshToken);
    // A body for a raw refresh request that uses the renewed session's refresh token.
    const std::string newRefresh = R"({"refresh_token":")" + second.refreshToken.toStdString() + R"("})";

    runTask(client->auth().signOut());
    EXPECT_FALSE(client->auth().currentSession());
    EXPECT_EQ(backend->request("POST", "/auth/v1/token?grant_type=refresh_token", newRefresh).status, 400)
        << "after sign-out the session's refresh token stops working";
}

TEST_F(AuthOnlineTest, AResetMailIsRequestedWithoutARedirect)
{
    const TestUser user = backend->createUser();
    auto run = startRun();
    ForgotPasswordController forgot(*run);
    // The address is padded; the mail still reaches the account, so it is trimmed.
    runTask(forgot.submit(QStringLiteral(" ") + QString::fromStdString(user.email) + QStringLiteral(" ")));
    EXPECT_FALSE(forgot.state().hasError()) << qPrintable(forgot.state().errorMessage());
    const auto mail = backend->sentMail(user.email);
    ASSERT_FALSE(mail.empty());
    EXPECT_EQ(mail.back().templateName, "recovery");

    // An unknown address gets the same answer: nothing tells who has an account.
    runTask(forgot.submit(uniqueEmail("lab")));
    // The same success answer, so the result gives away no account's existence.
    EXPECT_FALSE(forgot.state().hasError());
}

#endif
