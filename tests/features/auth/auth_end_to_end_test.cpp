// The account screens of the running client against a real quorvel-backend, through the real
// widgets: a new lab signs up with a logo, chooses online, signs in and is let back in after a
// restart; the refusals, the reset mail, the blank-template build and a backend that is down.

#ifdef QUORVEL_WITH_BACKEND

#include "client_run_fixture.h"
#include "support/test_backend.h"

#include "core/widgets/app_button.h"
#include "core/widgets/primary_button.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/choose_mode_screen.h"
#include "features/auth/presentation/forgot_password_dialog.h"
#include "features/auth/presentation/login_form.h"
#include "features/auth/presentation/sign_up_form.h"

#include "gateway.h"
#include "gateway_context.h"

#include <QImage>
#include <QTcpServer>

namespace auth_end_to_end_test {

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Every sign-up and sign-in in this file uses this password, so the account created in the first
// test can be signed into with the same constant.
const QString kPassword = QStringLiteral("Str0ng!pass");
// The short network sentence. Sign-up and the reset dialog show it alone, while sign-in appends a
// diagnosis of the host to it.
const QString kNetworkSentence = QStringLiteral("Network error. Please check your connection and try again.");

// A loopback address where nothing listens.
QByteArray closedPortUrl()
{
    // listen() without a port lets the system pick a free one. Closing the server right away
    // leaves that port with no listener, so a connection to the returned URL fails at connect
    // time.
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();
    return "http://127.0.0.1:" + QByteArray::number(port);
}

// Drives the running client through its widgets and checks the server's tables by SQL. The helpers
// below add the account-screen steps used by several tests.
class AuthEndToEndTest : public ClientRunTest
{
protected:
    QString ownerIdOf(const QString &email)
    {
        // The account is looked up by email in the auth users table. An empty string means sign-up
        // created no account, and callers assert on that.
        const auto row = one("select id::text from auth.users where email = $1", {email.toStdString()});
        return row.is_null() ? QString() : QString::fromStdString(row["id"].get<std::string>());
    }

    // The audit entry reaches the server after the screen has moved on.
    ::testing::AssertionResult waitForAudit(const QString &ownerId, const QString &description)
    {
        // Polls until exactly one matching auth.login row exists, so both a missing entry and a
        // duplicate one fail. The description tells a fresh sign-in from a resumed session.
        return eventually(
            [&] {
                return countOf("select count(*)::text as n from public.audit_logs where owner_id = $1::uuid "
                               "and action = 'auth.login' and entity_type = 'session' and description = $2",
                           {ownerId.toStdString(), description.toStdString()})
                    == 1;
            },
            "the auth.login audit entry on the server");
    }

    QString splashDecision()
    {
        // The last matching line is taken, so after quit() and a second launch the newest run's
        // decision is the one compared. The result is empty if the splash logged nothing, and any
        // comparison with a full line then fails.
        const QStringList lines = logMessages().filter(QStringLiteral("SplashScreen: DataMode="));
        return lines.isEmpty() ? QString() : lines.last();
    }

    // A click on the tab; the new form is shown once the event loop turns, as for a user.
    template<typename Form>
    Form *switchTo(int tab)
    {
        AuthScreen *screen = authScreen();
        EXPECT_TRUE(screen) << topName().toStdString();
        if (!screen)
            return nullptr;
        // The tab is clicked at the centre of its rectangle instead of having its index set, so
        // the same path as a user's click runs. Callers use tab 0 for the login form and tab 1 for
        // the sign-up form.
        QTest::mouseClick(screen->tabBar(), Qt::LeftButton, {}, screen->tabBar()->tabRect(tab).center());
        Form *form = qobject_cast<Form *>(screen->findChild<Form *>());
        EXPECT_TRUE(form);
        // The form may exist yet stay hidden until the event loop turns; this wait covers that. A
        // null form makes the wait fail instead of crashing.
        EXPECT_TRUE(eventually([&] { return form && form->isVisible(); }, "the form of the tab"));
        return form;
    }

    // Opens the Sign Up tab and fills it in as a user does: every field typed, the logo (when
    // named) picked through the picture dialog, the terms ticked.
    SignUpForm *fillSignUp(const QString &labName, const QString &ownerName, const QString &mobile,
        const QString &email, const QString &logoFile = QString())
    {
        SignUpForm *form = switchTo<SignUpForm>(1);
        if (!form)
            return nullptr;
        type(form->labNameField(), labName);
        type(form->ownerNameField(), ownerName);
        type(form->mobileField(), mobile);
        type(form->emailField(), email);
        type(form->passwordField(), kPassword);
        if (!logoFile.isEmpty()) {
            // The picker is given the path before the button is clicked, so the picture dialog
            // returns this file. The 1024x640 size lets tests check how the stored logo was
            // scaled.
            picker.path = writePicture(logoFile, QSize(1024, 640));
            click(form->findChild<QWidget *>(QStringLiteral("addLogo")));
            // The form keeps only the file name, not the full path that writePicture returns, so
            // the wait compares it with logoFile.
            EXPECT_TRUE(eventually(
                [&] { return form->logoFileName() == std::optional<QString>(logoFile); }, "the picked logo"));
        }
        // Ticked after every field is typed; the EXPECT confirms that the click reached the
        // checkbox.
        click(form->terms()->box());
        EXPECT_TRUE(form->terms()->value());
        return form;
    }

    // Opens the reset dialog from the login form and sends a link for `typed`.
    ForgotPasswordDialog *askForResetLink(const QString &typed)
    {
        // The login form only exists while the login tab is showing, so the helper switches there
        // first when another tab is open.
        if (!authScreen() || !authScreen()->loginForm())
            switchTo<LoginForm>(0);
        if (!authScreen() || !authScreen()->loginForm())
            return nullptr;
        click(authScreen()->loginForm()->forgotPasswordLink());
        EXPECT_TRUE(waitForTop(QStringLiteral("forgotPasswordDialog")));
        auto *dialog = qobject_cast<ForgotPasswordDialog *>(top());
        if (!dialog)
            return nullptr;
        // The dialog must open empty and not copy an address from the login form.
        EXPECT_EQ(dialog->emailField()->text(), QString()) << "the dialog starts empty";
        type(dialog->emailField(), typed);
        // This only sends the request. The answer arrives asynchronously, so callers wait for the
        // success view or the error message themselves.
        click(dialog->sendButton());
        return dialog;
    }

    QString writePicture(const QString &name, QSize size)
    {
        // Written into the support folder as a real PNG of one solid colour, so the client decodes
        // and rescales an actual image.
        const QString path = supportFile(name);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
};

} // namespace

TEST_F(AuthEndToEndTest, ANewLabSignsUpWithALogoChoosesOnlineSignsInAndIsLetBackInAfterARestart)
{
    const QString email = uniqueEmail("e2e");
    ASSERT_NO_FATAL_FAILURE(launch());
    // On a first start no session is remembered, so the splash routes to the sign-in screen and
    // replaces itself, leaving depth 1.
    EXPECT_EQ(splashDecision(),
        QStringLiteral("SplashScreen: DataMode=DataMode.online, isOffline=false, hasRememberedSession=false => "
                       "AuthScreen"));
    AuthScreen *first = authScreen();
    ASSERT_TRUE(first) << topName().toStdString();
    EXPECT_EQ(navigator()->depth(), 1) << "the splash is gone";

    // The Sign Up tab, every field typed, a real PNG picked through the picture dialog.
    SignUpForm *form = nullptr;
    ASSERT_NO_FATAL_FAILURE(form = fillSignUp(QStringLiteral("Sunrise Diagnostics"), QStringLiteral("Dr. Ada Okafor"),
                                QStringLiteral("+1 555 010 0199"), email, QStringLiteral("sunrise-logo.png")));
    ASSERT_TRUE(form);

    // A double click creates one account.
    click(form->createButton());
    // The second click arrives while the first sign-up is still in flight. The single POST to the
    // signup endpoint shows that it was ignored.
    click(form->createButton());
    ASSERT_TRUE(waitForTop(QStringLiteral("signUpSuccess")));
    EXPECT_EQ(network->count("POST", "/auth/v1/signup"), 1);
    const QStringList success = textsIn(top());
    EXPECT_TRUE(success.contains(QStringLiteral("Account created!"))) << success.join(" | ").toStdString();
    EXPECT_TRUE(success.contains(QStringLiteral("Welcome to Quorvel!")));

    // The account and its lab exist on the server, with the logo stored at 512 pixels.
    const QString ownerId = ownerIdOf(email);
    ASSERT_FALSE(ownerId.isEmpty());
    const auto lab = one("select lab_name, owner_name, mobile_number, logo_path from public.labs "
                         "where owner_id = $1::uuid",
        {ownerId.toStdString()});
    ASSERT_FALSE(lab.is_null());
    EXPECT_EQ(lab["lab_name"], "Sunrise Diagnostics");
    EXPECT_EQ(lab["owner_name"], "Dr. Ada Okafor");
    EXPECT_EQ(lab["mobile_number"], "+1 555 010 0199");
    // The logo lives in the owner's own folder of the lab-branding bucket, as
    // "<ownerId>/logo.png".
    const std::string logoPath = ownerId.toStdString() + "/logo.png";
    EXPECT_EQ(lab["logo_path"], logoPath);
    // Signs in directly against the backend only to get a token for the storage download; the
    // client's session is not involved.
    const auto signedIn = backend->signIn(email.toStdString(), kPassword.toStdString());
    const auto stored
        = backend->request("GET", "/storage/v1/object/lab-branding/" + logoPath, {}, signedIn.accessToken);
    ASSERT_EQ(stored.status, 200) << stored.body;
    // 1024x640 scaled to 512 pixels wide keeps the 1.6 ratio, giving 512x320.
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(stored.body), "PNG").size(), QSize(512, 320));

    // Continue: the new account is signed out again and the mode is chosen on a screen of its own.
    click(buttonIn(top(), QStringLiteral("Continue")));
    ASSERT_TRUE(waitForTop(QStringLiteral("chooseModeScreen")));
    auto *choose = topAs<ChooseModeScreen>();
    EXPECT_EQ(navigator()->depth(), 1);
    EXPECT_EQ(choose->email(), email);
    EXPECT_FALSE(choose->emailNotice());
    // Although sign-up returned a session, the client holds none after Continue; the mode is
    // chosen before any sign-in.
    EXPECT_FALSE(container->read(supabaseClientProvider)->auth().currentSession());

    // Continue Online pushes the sign-in screen on top of the mode choice. That gives depth 2 and
    // a back button; the email is carried over and the offline setup link is absent on this
    // variant.
    click(choose->findChild<QWidget *>(QStringLiteral("Continue Online")));
    ASSERT_TRUE(eventually([&] { return authScreen() != nullptr; }, "the sign-in screen"));
    AuthScreen *fromChoice = authScreen();
    EXPECT_EQ(navigator()->depth(), 2);
    EXPECT_EQ(fromChoice->selectedIndex(), 0);
    EXPECT_EQ(fromChoice->loginForm()->emailField()->text(), email);
    ASSERT_TRUE(fromChoice->backButton());
    EXPECT_TRUE(fromChoice->backButton()->isVisible());
    EXPECT_EQ(fromChoice->backButton()->text(), QStringLiteral("Back to Choose Your Mode"));
    EXPECT_FALSE(fromChoice->offlineSetupLink());

    // Password, Remember me, a double click on Login: one sign-in, and the dashboard alone.
    LoginForm *login = fromChoice->loginForm();
    type(login->passwordField(), kPassword);
    click(login->rememberMeBox()->box());
    ASSERT_TRUE(login->rememberMeBox()->isChecked());
    // Counted before the login so that the check afterwards sees exactly one new server session
    // despite the double click.
    const int sessionsBefore
        = countOf("select count(*)::text as n from auth.sessions where user_id = $1::uuid", {ownerId.toStdString()});
    click(login->loginButton());
    click(login->loginButton());
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    // Reaching the dashboard clears the stack to one screen, so neither the mode choice nor the
    // sign-in screen remains behind it.
    EXPECT_EQ(navigator()->depth(), 1);
    EXPECT_EQ(network->count("POST", "/auth/v1/token"), 1) << network->sent().join(", ").toStdString();
    EXPECT_EQ(
        countOf("select count(*)::text as n from auth.sessions where user_id = $1::uuid", {ownerId.toStdString()}),
        sessionsBefore + 1);
    EXPECT_TRUE(waitForAudit(ownerId, QStringLiteral("Signed in (Online Mode)")));

    // A restart on the same PC: straight to the dashboard with the remembered session.
    quit();
    ASSERT_NO_FATAL_FAILURE(launch());
    // Checked right after launch: with remember-me on, the splash goes straight to the dashboard
    // and the sign-in screen is never shown.
    EXPECT_EQ(topName(), QStringLiteral("dashboardScreen"));
    EXPECT_EQ(navigator()->depth(), 1);
    EXPECT_EQ(splashDecision(),
        QStringLiteral("SplashScreen: DataMode=DataMode.online, isOffline=false, hasRememberedSession=true => "
                       "DashboardScreen"));
    const auto session = container->read(supabaseClientProvider)->auth().currentSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->user.id, ownerId);
    // Resuming the stored session sends no password grant.
    EXPECT_EQ(network->count("POST", "/auth/v1/token?grant_type=password"), 0) << "no new sign-in";
    ASSERT_TRUE(waitForAudit(ownerId, QStringLiteral("Resumed the signed-in session (Online Mode)")));
    // The resume entry carries its mode and trigger as metadata, compared here as the text the
    // database renders for it.
    EXPECT_EQ(one("select metadata::text as m from public.audit_logs where owner_id = $1::uuid and description = $2",
                  {ownerId.toStdString(), "Resumed the signed-in session (Online Mode)"})["m"],
        R"({"mode": "online", "trigger": "startup"})");
}

TEST_F(AuthEndToEndTest, AnAccountThatMustConfirmItsEmailIsToldSoAndSignsInOnceConfirmed)
{
    // A second gateway on the same backend that requires email confirmation; pointAt makes the
    // client talk to it instead.
    const auto confirming
        = backend->startGateway([](backend::GatewayConfig &config) { config.requireEmailConfirmation = true; });
    pointAt(QByteArray::fromStdString(confirming->baseUrl()));
    const QString email = uniqueEmail("e2e");
    ASSERT_NO_FATAL_FAILURE(launch());
    SignUpForm *form = nullptr;
    ASSERT_NO_FATAL_FAILURE(form = fillSignUp(QStringLiteral("Pending Lab"), QStringLiteral("Dr. Rao"),
                                QStringLiteral("+15550100"), email, QStringLiteral("pending.png")));
    ASSERT_TRUE(form);
    click(form->createButton());
    ASSERT_TRUE(waitForTop(QStringLiteral("signUpSuccess")));
    const QStringList texts = textsIn(top());
    EXPECT_TRUE(texts.contains(QStringLiteral("Verify your email"))) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains(
        QStringLiteral("We've sent a verification link to %1. Please confirm your email to activate your account.")
            .arg(email)));
    const QString ownerId = ownerIdOf(email);
    ASSERT_FALSE(ownerId.isEmpty());
    // Sign-up without confirmation returns no session, so the client cannot upload and logo_path
    // stays null even though a logo was picked.
    EXPECT_EQ(one("select logo_path from public.labs where owner_id = $1::uuid", {ownerId.toStdString()})["logo_path"],
        nullptr)
        << "without a session the logo is not stored";

    click(buttonIn(top(), QStringLiteral("Continue")));
    ASSERT_TRUE(waitForTop(QStringLiteral("chooseModeScreen")));
    // No session was created, so Continue has nothing to sign out.
    EXPECT_EQ(network->count("POST", "/auth/v1/logout"), 0) << "nothing to sign out";
    QWidget *notice = topAs<ChooseModeScreen>()->emailNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(textsIn(notice).contains(
        QStringLiteral("Please confirm %1 using the link we sent you before you sign in.").arg(email)));

    click(top()->findChild<QWidget *>(QStringLiteral("Continue Online")));
    ASSERT_TRUE(eventually([&] { return authScreen() != nullptr; }, "the sign-in screen"));
    ASSERT_NO_FATAL_FAILURE(signIn(email, kPassword, true));
    // The backend refuses the unconfirmed account, and the client shows that refusal as a floating
    // message.
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(floating(),
        QStringLiteral("Please verify your email address before logging in. Check your inbox for the confirmation "
                       "link."));

    // The link in the mail is opened in a browser; then the same form signs in.
    const auto mail = backend->sentMail(email.toStdString());
    ASSERT_FALSE(mail.empty());
    // Confirms the account the way the mail link would: the token from the last recorded mail is
    // posted to the confirming gateway's verify endpoint.
    const std::string verify = nlohmann::json {{"type", "signup"}, {"token_hash", mail.back().token}}.dump();
    ASSERT_EQ(backend->requestTo(*confirming, "POST", "/auth/v1/verify", verify).status, 200);
    // The refusal is dismissed, and the same form, with its fields still filled, signs in without
    // retyping.
    navigator()->messenger()->hideCurrent();
    click(authScreen()->loginForm()->loginButton());
    EXPECT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    quit(); // while its gateway still answers
}

TEST_F(AuthEndToEndTest, ASignInWithoutRememberMeEndsWithTheRun)
{
    const auto user = backend->createUser("Moonlight Lab");
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(
        signIn(QString::fromStdString(user.email), QString::fromStdString(user.password), /*rememberMe=*/false));
    ASSERT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
    EXPECT_TRUE(waitForAudit(QString::fromStdString(user.id), QStringLiteral("Signed in (Online Mode)")));

    quit();
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(authScreen()) << topName().toStdString();
    EXPECT_TRUE(splashDecision().endsWith(QStringLiteral("hasRememberedSession=false => AuthScreen")));
    // After the restart the session is gone. The screen shown is the plain sign-in screen, which,
    // unlike the one opened from the mode choice, has the offline setup link.
    EXPECT_TRUE(authScreen()->offlineSetupLink()) << "the plain sign-in screen, not the one from the mode choice";
}

TEST_F(AuthEndToEndTest, AWrongPasswordShowsTheFriendlySentenceAndKeepsTheForm)
{
    const auto user = backend->createUser();
    const QString email = QString::fromStdString(user.email);
    // Counted first so the refused attempt can be shown to add no server session.
    const int sessionsBefore
        = countOf("select count(*)::text as n from auth.sessions where user_id = $1::uuid", {user.id});
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_NO_FATAL_FAILURE(signIn(email, QStringLiteral("not the password"), true));
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(floating(), QStringLiteral("Incorrect email or password. Please try again."));
    // The refusal is shown as a failure message. The form keeps the email, the wrong password and
    // the remember-me tick, and is no longer busy.
    EXPECT_EQ(navigator()->messenger()->currentKind(), MessageKind::Failure);
    LoginForm *form = authScreen()->loginForm();
    EXPECT_EQ(form->emailField()->text(), email);
    EXPECT_EQ(form->passwordField()->text(), QStringLiteral("not the password"));
    EXPECT_TRUE(form->rememberMeBox()->isChecked());
    EXPECT_FALSE(form->isBusy());
    EXPECT_EQ(
        countOf("select count(*)::text as n from auth.sessions where user_id = $1::uuid", {user.id}), sessionsBefore);

    // The same form, corrected, signs in.
    type(form->passwordField(), QString::fromStdString(user.password));
    click(form->loginButton());
    EXPECT_TRUE(waitForTop(QStringLiteral("dashboardScreen")));
}

TEST_F(AuthEndToEndTest, TheResetDialogSaysTheSameForAnyAddressAndMailsOnlyAnAccount)
{
    const auto user = backend->createUser();
    struct Case
    {
        const char *name;
        QString email;
        // The number of recovery mails the backend should record for this address.
        std::size_t mails;
    };
    // One address has an account and one has none, and the screen must not tell them apart.
    const QList<Case> cases = {
        {"an account", QString::fromStdString(user.email), 1},
        {"no account", uniqueEmail("e2e"), 0},
    };
    ASSERT_NO_FATAL_FAILURE(launch());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted per case because both cases share one run of the client.
        const int sentBefore = network->count("POST", "/auth/v1/recover");
        ForgotPasswordDialog *dialog = nullptr;
        // The address is padded with spaces; the success text must show the bare address, so the
        // client trims it before sending.
        ASSERT_NO_FATAL_FAILURE(dialog = askForResetLink(QStringLiteral("  ") + c.email + QStringLiteral(" ")));
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(eventually([&] { return dialog->isSent(); }, "the success view"));
        EXPECT_EQ(network->count("POST", "/auth/v1/recover"), sentBefore + 1);
        EXPECT_TRUE(eventually(
            [&] { return textsIn(dialog).contains(QStringLiteral("Check your email")); }, "the success view's title"));
        EXPECT_EQ(dialog->successText(),
            QStringLiteral("If an account exists for %1, a password reset link is on its way.").arg(c.email));
        const auto mail = backend->sentMail(c.email.toStdString());
        // Both requests went out, but only the existing account receives a mail.
        EXPECT_EQ(mail.size(), c.mails);
        if (!mail.empty()) {
            EXPECT_EQ(mail.back().templateName, "recovery");
        }
        click(buttonIn(dialog, QStringLiteral("Done")));
        // Done closes the dialog and leaves the sign-in screen on top for the next case.
        ASSERT_TRUE(eventually([&] { return authScreen() != nullptr; }, "the dialog to close"));
    }
}

TEST_F(AuthEndToEndTest, TheBlankTemplateBuildShowsTheConfigurationProblemAndSendsNothing)
{
    // The template's placeholder URL and key; the client must recognise them and contact nothing.
    pointAt("https://your-project-ref.supabase.co", "your-publishable-key");
    ASSERT_NO_FATAL_FAILURE(launch());
    const QString problem = QStringLiteral(
        "This copy of Quorvel was built with the blank settings from .env.example, so it has no Supabase project to "
        "sign in to. Put your real SUPABASE_URL and SUPABASE_PUBLISHABLE_KEY in the .env file and build Quorvel again "
        "(the .env file is built into the program).");

    ASSERT_NO_FATAL_FAILURE(signIn(QStringLiteral("owner@lab.test"), QStringLiteral("pw"), false));
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(floating(), problem);
    EXPECT_TRUE(authScreen());
    // The refusal is also logged with the operation's name.
    EXPECT_TRUE(logMessages().contains(
        QStringLiteral("Login: not attempted - the built-in Supabase settings are the blank template values")));

    // Nor do a new lab's details or a reset address go to the placeholder address.
    navigator()->messenger()->hideCurrent();
    SignUpForm *form = nullptr;
    ASSERT_NO_FATAL_FAILURE(form = fillSignUp(QStringLiteral("Harbour Lab"), QStringLiteral("Dr. Lee"),
                                QStringLiteral("+15550100"), QStringLiteral("owner@lab.test")));
    ASSERT_TRUE(form);
    click(form->createButton());
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(floating(), problem);
    // The refused sign-up does not leave the form stuck in its busy state.
    EXPECT_FALSE(form->isBusy());

    navigator()->messenger()->hideCurrent();
    ForgotPasswordDialog *dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(dialog = askForResetLink(QStringLiteral("owner@lab.test")));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(floating(), problem);
    // The dialog stays on its form and does not switch to the success view.
    EXPECT_FALSE(dialog->isSent());

    // Across all three attempts, not one request left the client.
    EXPECT_TRUE(network->sent().isEmpty()) << network->sent().join(", ").toStdString();
}

TEST_F(AuthEndToEndTest, ABackendThatIsDownIsExplainedAndNothingBreaks)
{
    pointAt(closedPortUrl());
    ASSERT_NO_FATAL_FAILURE(launch());
    // Startup does not depend on reaching the backend.
    EXPECT_TRUE(authScreen()) << "a client that cannot reach its backend still opens the sign-in screen";

    ASSERT_NO_FATAL_FAILURE(signIn(uniqueEmail("e2e"), kPassword, true));
    ASSERT_TRUE(waitForMessage());
    // Only sign-in adds the diagnosis: the host was found (here a literal address), but the
    // connection failed.
    EXPECT_EQ(floating(),
        kNetworkSentence
            + QStringLiteral(" This PC found \"127.0.0.1\" but could not open a connection to it. A firewall, "
                             "antivirus, VPN or proxy is probably blocking Quorvel, or your provider blocks the "
                             "server. Details were saved in quorvel_startup.log."));
    EXPECT_FALSE(authScreen()->loginForm()->isBusy());
    // Exactly one token request was attempted for the single click.
    EXPECT_EQ(network->count("POST", "/auth/v1/token"), 1);

    // Sign-up and the reset mail give the short sentence.
    navigator()->messenger()->hideCurrent();
    SignUpForm *form = nullptr;
    ASSERT_NO_FATAL_FAILURE(form = fillSignUp(QStringLiteral("Harbour Lab"), QStringLiteral("Dr. Lee"),
                                QStringLiteral("+15550100"), uniqueEmail("e2e")));
    ASSERT_TRUE(form);
    click(form->createButton());
    ASSERT_TRUE(waitForMessage());
    // Sign-up and the reset dialog show only the short sentence, with no host diagnosis.
    EXPECT_EQ(floating(), kNetworkSentence);
    EXPECT_FALSE(form->isBusy());
    // The typed fields survive the failure, so the user can retry without retyping.
    EXPECT_EQ(form->labNameField()->text(), QStringLiteral("Harbour Lab"));

    navigator()->messenger()->hideCurrent();
    ForgotPasswordDialog *dialog = nullptr;
    ASSERT_NO_FATAL_FAILURE(dialog = askForResetLink(uniqueEmail("e2e")));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(floating(), kNetworkSentence);
    EXPECT_FALSE(dialog->isSent());
    // Neither the success view nor the busy state remains after the failure.
    EXPECT_FALSE(dialog->isBusy());
}

} // namespace auth_end_to_end_test
#endif
