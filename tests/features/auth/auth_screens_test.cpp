// The sign-in screen, its two forms, the reset dialog and the mode choice, driven through their
// real widgets offscreen with a scripted account repository.

#include "app.h"
#include "core/async/completion.h"
#include "core/async/shared_task.h"
#include "core/config/config_test_support.h"
#include "core/storage/remember_me_local_storage.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/primary_button.h"
#include "features/auth/domain/auth_failure.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/auth_screen.h"
#include "features/auth/presentation/choose_mode_screen.h"
#include "features/auth/presentation/forgot_password_dialog.h"
#include "features/auth/presentation/login_form.h"
#include "features/auth/presentation/offline_setup_screen.h"
#include "features/auth/presentation/sign_up_form.h"
#include "support/pointer.h"
#include "support/recording_audit.h"
#include "support/scripted_auth_repository.h"
#include "support/scripted_file_picker.h"
#include "support/ui_test.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class AuthScreensTest : public UiFixture<ConfigTest>
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        container = makeContainer();
        repository->rememberMe = container->read(rememberMeLocalStorageProvider);
        // Signing out fails as it does without a network; the screens carry on regardless.
        repository->logoutFailure = std::make_exception_ptr(std::runtime_error("offline"));
        container->overrideWithValue<AuthRepository>(authRepositoryProvider, repository);
        recordAuditInto(*container, std::make_shared<RecordingAuditRepository>());
        openWindow(QSize(1024, 1400));
    }
    void TearDown() override
    {
        closeWindow(); // the screens point at the container
        container.reset();
        UiFixture::TearDown();
    }

    template<typename Screen>
    Screen *show(Screen *screen)
    {
        window()->navigator()->pushReplacement(screen, Transition::none());
        QCoreApplication::processEvents();
        return screen;
    }
    AuthScreen *showAuth(const QString &email = QString(), bool fromModeChoice = false)
    {
        return show(new AuthScreen(*container, email, fromModeChoice));
    }
    FloatingMessenger *messenger() const { return window()->navigator()->messenger(); }
    QString floating() const { return floatingMessage(window()->navigator()); }
    bool storedRememberMe() { return runTask(container->read(rememberMeLocalStorageProvider)->isRememberMeEnabled()); }

    std::unique_ptr<AppContainer> container;
    std::shared_ptr<ScriptedAuthRepository> repository = std::make_shared<ScriptedAuthRepository>();
    ScriptedFilePicker picker;
};

void fillSignUp(SignUpForm *form)
{
    form->labNameField()->setText(QStringLiteral(" City Lab "));
    form->ownerNameField()->setText(QStringLiteral("Dr. Alex Morgan"));
    form->mobileField()->setText(QStringLiteral("+1 555 010 0199"));
    form->emailField()->setText(QStringLiteral(" owner@lab.test "));
    form->passwordField()->setText(QStringLiteral("Str0ng!pass"));
}

// Opens the reset dialog over `context` without waiting for it to close.
QCoro::Task<> openDialog(QWidget *context, QWidget *dialog)
{
    co_await showAppDialog(context, dialog);
}

} // namespace

// ---- login form ----------------------------------------------------------------------------

TEST_F(AuthScreensTest, LoginStoresRememberMeFirstAndOpensTheDashboard)
{
    LoginForm *form = showAuth()->loginForm();
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->rememberMeBox()->isChecked()) << "remember-me starts off";
    form->emailField()->setText(QStringLiteral("  owner@lab.test "));
    form->passwordField()->setText(QStringLiteral("x"));
    form->rememberMeBox()->setChecked(true);
    runTask(form->handleSubmit());
    EXPECT_EQ(repository->loginCalls, 1) << "a one-character password goes to the backend";
    EXPECT_EQ(repository->seen, (QStringList {QStringLiteral("owner@lab.test"), QStringLiteral("x")}));
    EXPECT_EQ(repository->rememberMeAtLogin, std::optional<bool>(true)) << "stored before the request";
    QCoreApplication::processEvents();
    EXPECT_EQ(window()->navigator()->topScreen()->objectName(), QStringLiteral("dashboardScreen"));
    EXPECT_EQ(window()->navigator()->depth(), 1) << "every earlier screen is removed";
}

TEST_F(AuthScreensTest, AFailedLoginShowsItsMessageKeepsTheFieldsAndStillStoresRememberMe)
{
    runTask(container->read(rememberMeLocalStorageProvider)->setRememberMe(true));
    struct Case
    {
        const char *name;
        std::exception_ptr failure;
        QString message;
    };
    const QList<Case> cases = {
        {"an account failure",
            std::make_exception_ptr(AuthFailure(QStringLiteral("Incorrect email or password. Please try again."))),
            QStringLiteral("Incorrect email or password. Please try again.")},
        {"anything else", std::make_exception_ptr(std::runtime_error("socket")),
            QStringLiteral("Login failed. Please check your connection and try again.")},
    };
    LoginForm *form = showAuth()->loginForm();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messenger()->hideCurrent();
        repository->failure = c.failure;
        form->emailField()->setText(QStringLiteral("owner@lab.test"));
        form->passwordField()->setText(QStringLiteral("wrong"));
        runTask(form->handleSubmit());
        EXPECT_EQ(floating(), c.message);
        EXPECT_EQ(messenger()->currentKind(), MessageKind::Failure);
        EXPECT_EQ(repository->rememberMeAtLogin, std::optional<bool>(false));
        EXPECT_FALSE(storedRememberMe()) << "the switched-off choice stays stored after the failure";
        EXPECT_EQ(form->emailField()->text(), QStringLiteral("owner@lab.test"));
        EXPECT_EQ(form->passwordField()->text(), QStringLiteral("wrong"));
        EXPECT_FALSE(form->isBusy());
        EXPECT_TRUE(form->loginButton()->isEnabled());
    }
}

// A desktop without a working secure store cannot keep a sign-in. Ticking "Remember me" there says
// so plainly and unticks the box; a sign-in with the box ticked stores the choice off and still
// signs in. Where the store works the box stays ticked and nothing is said.
TEST_F(AuthScreensTest, RememberMeSaysPlainlyWhenThisPcCannotKeepASignIn)
{
    const struct
    {
        const char *label;
        bool failReads;
        bool failWrites;
        bool remembers;
    } cases[] = {{"no session bus: nothing can be read or written", true, true, false},
        {"a session bus without a keyring: reads find nothing, writes fail", false, true, false},
        {"a working keyring", false, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        secureStore->failReads = c.failReads;
        secureStore->failWrites = c.failWrites;
        messenger()->hideCurrent();
        LoginForm *form = showAuth()->loginForm();
        form->rememberMeBox()->box()->click();
        if (c.remembers)
            QCoreApplication::processEvents();
        else
            EXPECT_TRUE(processEventsUntil([&] { return !form->rememberMeBox()->isChecked(); }));
        EXPECT_EQ(form->rememberMeBox()->isChecked(), c.remembers);
        EXPECT_EQ(floating(), c.remembers ? QString() : RememberMeLocalStorage::cannotRememberMessage());

        // Ticked without the box's own check (as by a quick click on "Login"): the sign-in checks.
        form = showAuth()->loginForm();
        {
            const QSignalBlocker quiet(form->rememberMeBox());
            form->rememberMeBox()->setChecked(true);
        }
        messenger()->hideCurrent();
        form->emailField()->setText(QStringLiteral("owner@lab.test"));
        form->passwordField()->setText(QStringLiteral("secret"));
        runTask(form->handleSubmit());
        EXPECT_EQ(repository->rememberMeAtLogin, std::optional<bool>(c.remembers));
    }
    EXPECT_EQ(repository->loginCalls, 3) << "the sign-in itself goes ahead";
}

TEST_F(AuthScreensTest, InvalidLoginFieldsShowTheirMessagesAndSendNothing)
{
    LoginForm *form = showAuth()->loginForm();
    form->emailField()->setText(QStringLiteral("not an address"));
    runTask(form->handleSubmit());
    EXPECT_EQ(repository->loginCalls, 0);
    EXPECT_FALSE(form->emailField()->errorText().isEmpty());
    EXPECT_EQ(form->passwordField()->errorText(), QStringLiteral("Password is required"));
    EXPECT_EQ(floating(), QString()) << "only the fields speak";
}

TEST_F(AuthScreensTest, ADoubleClickOnLoginSendsOneRequest)
{
    Completion<void> gate;
    repository->gate = gate;
    LoginForm *form = showAuth()->loginForm();
    form->emailField()->setText(QStringLiteral("owner@lab.test"));
    form->passwordField()->setText(QStringLiteral("pw"));
    QTest::mouseClick(form->loginButton(), Qt::LeftButton);
    QTest::mouseClick(form->loginButton(), Qt::LeftButton);
    fireAndForget(form->handleSubmit(), QStringLiteral("test"));
    ASSERT_TRUE(processEventsUntil([&] { return repository->loginCalls > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(repository->loginCalls, 1);
    EXPECT_TRUE(form->isBusy());
    EXPECT_TRUE(form->loginButton()->isLoading());
    EXPECT_FALSE(form->emailField()->isEnabled());
    EXPECT_FALSE(form->rememberMeBox()->isEnabled());
    gate.setValue();
    EXPECT_TRUE(processEventsUntil(
        [&] { return window()->navigator()->topScreen()->objectName() == QStringLiteral("dashboardScreen"); }));
    EXPECT_EQ(repository->loginCalls, 1);
}

TEST_F(AuthScreensTest, TheBlankTemplateBuildExplainsItselfWithoutContactingTheBackend)
{
    container = makeContainer(); // the real repository over the fake transport
    writeEnv("SUPABASE_URL=https://your-project-ref.supabase.co\nSUPABASE_PUBLISHABLE_KEY=your-publishable-key\n");
    LoginForm *form = showAuth()->loginForm();
    form->emailField()->setText(QStringLiteral("owner@lab.test"));
    form->passwordField()->setText(QStringLiteral("pw"));
    runTask(form->handleSubmit());
    EXPECT_TRUE(floating().startsWith(QStringLiteral("This copy of Quorvel was built with the blank settings")))
        << floating().toStdString();
    EXPECT_TRUE(transport->requests().isEmpty());
}

// ---- auth screen ---------------------------------------------------------------------------

TEST_F(AuthScreensTest, TheScreenStartsOnLoginWithTheTrimmedEmailAndSwitchingTabsStartsFormsAfresh)
{
    AuthScreen *screen = showAuth(QStringLiteral("  owner@lab.test  "));
    EXPECT_EQ(screen->selectedIndex(), 0);
    EXPECT_EQ(screen->loginForm()->emailField()->text(), QStringLiteral("owner@lab.test"));
    screen->loginForm()->passwordField()->setText(QStringLiteral("typed"));
    screen->selectTab(1);
    ASSERT_TRUE(screen->signUpForm());
    screen->signUpForm()->labNameField()->setText(QStringLiteral("typed"));
    screen->selectTab(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(screen->loginForm()->emailField()->text(), QStringLiteral("owner@lab.test"));
    EXPECT_EQ(screen->loginForm()->passwordField()->text(), QString());
    screen->selectTab(1);
    EXPECT_EQ(screen->signUpForm()->labNameField()->text(), QString());

    AuthScreen *blank = showAuth(QStringLiteral("   "));
    EXPECT_EQ(blank->loginForm()->emailField()->text(), QString());
}

TEST_F(AuthScreensTest, TheLinkUnderTheCardDependsOnWhereTheScreenCameFrom)
{
    AuthScreen *plain = showAuth();
    ASSERT_TRUE(plain->offlineSetupLink());
    EXPECT_FALSE(plain->backButton());
    QTest::mouseClick(plain->offlineSetupLink(), Qt::LeftButton);
    auto *setUp = qobject_cast<OfflineSetupScreen *>(window()->navigator()->topScreen());
    ASSERT_TRUE(setUp);
    EXPECT_EQ(setUp->emailField()->text(), QString());
    window()->navigator()->pop();
    QCoreApplication::processEvents();
    EXPECT_EQ(window()->navigator()->topScreen(), plain);

    // From the mode choice: the way back, and no offline link.
    auto *choose = show(new ChooseModeScreen(*container, QStringLiteral(" new@lab.test "), false));
    choose->chooseOnline();
    QCoreApplication::processEvents();
    auto *fromChoice = qobject_cast<AuthScreen *>(window()->navigator()->topScreen());
    ASSERT_TRUE(fromChoice);
    EXPECT_FALSE(fromChoice->offlineSetupLink());
    ASSERT_TRUE(fromChoice->backButton());
    EXPECT_TRUE(fromChoice->backButton()->isVisible());
    EXPECT_EQ(fromChoice->loginForm()->emailField()->text(), QStringLiteral("new@lab.test"));
    QTest::mouseClick(fromChoice->backButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(window()->navigator()->topScreen(), choose);

    // Nothing to go back to: neither is shown.
    AuthScreen *alone = showAuth(QString(), true);
    EXPECT_FALSE(alone->backButton()->isVisible());
    EXPECT_FALSE(alone->offlineSetupLink());
}

TEST_F(AuthScreensTest, TheOfflineSetUpPageGoesBackByItsArrowOrEscapeAndTheLinkLosesItsHover)
{
    ParkedPointer parked;
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "the arrow");
        AuthScreen *screen = showAuth();
        AppButton *link = screen->offlineSetupLink();
        movePointer(link);
        ASSERT_TRUE(link->isHovered());
        clickThroughWindow(link);
        QCoreApplication::processEvents();
        auto *page = qobject_cast<OfflineSetupScreen *>(window()->navigator()->topScreen());
        ASSERT_TRUE(page);
        QAbstractButton *back = page->appBar()->backButton();
        ASSERT_TRUE(back && back->isVisible());

        if (byEscape) {
            // The pointer went to the top of the window without the page seeing it move.
            QCursor::setPos(back->mapToGlobal(back->rect().center()));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            movePointer(back);
            clickThroughWindow(back);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(window()->navigator()->topScreen(), screen);
        EXPECT_FALSE(link->isHovered()) << "the pointer is over the top of the screen, not the link";
    }
}

TEST_F(AuthScreensTest, TheColumnFitsTheNarrowestWindowWithoutAHorizontalScrollBar)
{
    for (const int tab : {0, 1}) {
        SCOPED_TRACE(tab == 0 ? "Login" : "Sign Up");
        QPointer<AuthScreen> screen;
        QuorvelApp app([&] { return screen = new AuthScreen(*container); });
        screen->selectTab(tab);
        app.resize(200, 900);
        app.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(app.width(), QuorvelApp::kMinimumWidth) << "no window is narrower";
        auto *scroll = screen->findChild<QScrollArea *>();
        ASSERT_TRUE(scroll);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        for (const char *name : {"authCard", "offlineSetupLink"}) {
            auto *part = screen->findChild<QWidget *>(QLatin1String(name));
            ASSERT_TRUE(part) << name;
            const QRect at(part->mapTo(screen, QPoint(0, 0)), part->size());
            EXPECT_GE(at.left(), 0) << name;
            EXPECT_LE(at.right(), screen->width() - 1) << name;
        }
    }
}

TEST_F(AuthScreensTest, CompactSizesApplyBelow600)
{
    AuthScreen *screen = showAuth();
    screen->resize(599, 800);
    EXPECT_TRUE(screen->isCompact());
    EXPECT_EQ(screen->logoSize(), 56);
    screen->resize(600, 800);
    EXPECT_FALSE(screen->isCompact());
    EXPECT_EQ(screen->logoSize(), 64);
}

TEST_F(AuthScreensTest, TheColumnIsCentredAndAtMost460Wide)
{
    AuthScreen *screen = showAuth();
    screen->selectTab(1);
    auto *card = screen->findChild<QWidget *>(QStringLiteral("authCard"));
    ASSERT_TRUE(card);
    struct Case
    {
        int windowWidth;
        int cardWidth;
    };
    // Side margins: 16 below 600, 24 below 900, 40 from there.
    for (const Case c :
        {Case {1280, 460}, Case {900, 460}, Case {599, 460}, Case {480, 480 - 2 * 16}, Case {420, 420 - 2 * 16}}) {
        SCOPED_TRACE(c.windowWidth);
        window()->window()->resize(c.windowWidth, 3000); // tall enough for no scroll bar
        QApplication::processEvents();
        EXPECT_EQ(card->width(), c.cardWidth);
        const QPoint left = card->mapTo(screen, QPoint(0, 0));
        EXPECT_NEAR(left.x(), (screen->width() - card->width()) / 2, 1) << "centred";
    }
}

// ---- sign-up form --------------------------------------------------------------------------

TEST_F(AuthScreensTest, SignUpValidatesFieldsAndTerms)
{
    AuthScreen *screen = showAuth();
    screen->selectTab(1);
    SignUpForm *form = screen->signUpForm();
    runTask(form->handleSubmit());
    EXPECT_EQ(repository->signUpCalls, 0);
    EXPECT_EQ(form->labNameField()->errorText(), QStringLiteral("Lab name is required"));
    EXPECT_EQ(form->ownerNameField()->errorText(), QStringLiteral("Owner name is required"));
    EXPECT_EQ(form->mobileField()->errorText(), QStringLiteral("Mobile number is required"));
    EXPECT_EQ(form->passwordField()->errorText(), QStringLiteral("Password is required"));
    EXPECT_EQ(form->terms()->errorText(),
        std::optional<QString>(QStringLiteral("You must accept the Terms of Service and Privacy Policy to continue.")));
    EXPECT_EQ(floating(), QStringLiteral("Please fix the highlighted fields before continuing."));

    // Ticking removes the terms error at once; unticking does not bring it back.
    form->terms()->box()->click();
    EXPECT_FALSE(form->terms()->errorText());
    form->terms()->box()->click();
    EXPECT_FALSE(form->terms()->errorText());

    fillSignUp(form);
    form->passwordField()->setText(QStringLiteral("Abcdefg1 "));
    EXPECT_FALSE(form->passwordField()->validate());
    EXPECT_EQ(
        form->passwordField()->errorText(), QStringLiteral("Password must include at least one special character"));
    form->passwordField()->setText(QStringLiteral("Str0ng!pass"));
    messenger()->hideCurrent();
    runTask(form->handleSubmit());
    EXPECT_EQ(floating(), QStringLiteral("Please accept the Terms of Service and Privacy Policy to continue."));
    EXPECT_EQ(repository->signUpCalls, 0);
}

// Messages under the sign-up fields come and go while the user types (a one-letter name, a name
// typed in full, a cleared field); every field below stays where it was, so a click aimed at the
// next field lands on it. The same holds for the sign-in form's e-mail and password.
TEST_F(AuthScreensTest, FieldsStayWhereTheyAreAsTheirMessagesComeAndGo)
{
    AuthScreen *screen = showAuth();
    const auto topOf = [](AppTextField *field) {
        QCoreApplication::processEvents();
        // Within the form: a submit may scroll the page to the first field with a message.
        return field->inputBox()->mapTo(field->parentWidget(), QPoint()).y();
    };
    const auto typeInto = [](AppTextField *field, const QString &text) {
        field->editor()->setFocus();
        field->editor()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field->editor(), Qt::Key_Backspace);
        else
            QTest::keyClicks(field->editor(), text);
    };

    LoginForm *login = screen->loginForm();
    const int passwordAtRest = topOf(login->passwordField());
    const int loginAtRest = login->loginButton()->mapTo(login, QPoint()).y();
    typeInto(login->emailField(), QStringLiteral("owner@"));
    EXPECT_FALSE(login->emailField()->errorText().isEmpty());
    EXPECT_EQ(topOf(login->passwordField()), passwordAtRest);
    typeInto(login->emailField(), QStringLiteral("owner@lab.test"));
    EXPECT_TRUE(login->emailField()->errorText().isEmpty());
    EXPECT_EQ(topOf(login->passwordField()), passwordAtRest);
    EXPECT_EQ(login->loginButton()->mapTo(login, QPoint()).y(), loginAtRest);

    screen->selectTab(1);
    SignUpForm *form = screen->signUpForm();
    QList<AppTextField *> fields {
        form->labNameField(), form->ownerNameField(), form->mobileField(), form->emailField(), form->passwordField()};
    QList<int> atRest;
    for (AppTextField *field : fields)
        atRest << topOf(field);
    runTask(form->handleSubmit()); // every required field shows its message
    for (int i = 0; i < fields.size(); ++i)
        EXPECT_EQ(topOf(fields[i]), atRest[i]) << "after the submit, " << fields[i]->label().toStdString();
    const struct
    {
        int field;
        const char *text;
        bool message;
    } steps[] = {{0, "C", true}, {0, "City Lab", false}, {1, "Dr. Alex Morgan", false}, {2, "+1 555", true},
        {2, "+1 555 010 0199", false}, {3, "owner@lab.test", false}, {4, "abc", true}, {4, "Str0ng!pass", false},
        {0, "", true}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.text);
        typeInto(fields[step.field], QString::fromUtf8(step.text));
        EXPECT_EQ(!fields[step.field]->errorText().isEmpty(), step.message);
        for (int i = 0; i < fields.size(); ++i)
            EXPECT_EQ(topOf(fields[i]), atRest[i]) << fields[i]->label().toStdString();
    }
}

TEST_F(AuthScreensTest, SignUpThatReturnsASessionSignsOutAndOpensTheModeChoice)
{
    for (const bool needsVerification : {false, true}) {
        SCOPED_TRACE(needsVerification ? "verification needed" : "signed in at once");
        repository->needsVerification = needsVerification;
        repository->logoutCalls = 0;
        runTask(container->read(rememberMeLocalStorageProvider)->setRememberMe(false));
        AuthScreen *screen = showAuth();
        screen->selectTab(1);
        SignUpForm *form = screen->signUpForm();
        fillSignUp(form);
        form->terms()->box()->click();
        PreAnsweredDialogs answers({std::nullopt});
        runTask(form->handleSubmit());
        EXPECT_EQ(answers.answered(), QStringList {QStringLiteral("signUpSuccess")});
        EXPECT_EQ(repository->rememberMeAtLogin, std::optional<bool>(true));
        EXPECT_EQ(repository->seen,
            (QStringList {QStringLiteral("owner@lab.test"), QStringLiteral("City Lab"),
                QStringLiteral("+1 555 010 0199"), QStringLiteral("Dr. Alex Morgan"), QStringLiteral("Str0ng!pass")}))
            << "the controller trims";
        EXPECT_EQ(repository->logoutCalls, needsVerification ? 0 : 1) << "a failed sign-out is ignored";
        QCoreApplication::processEvents();
        auto *choose = qobject_cast<ChooseModeScreen *>(window()->navigator()->topScreen());
        ASSERT_TRUE(choose);
        EXPECT_EQ(window()->navigator()->depth(), 1);
        EXPECT_EQ(choose->email(), QStringLiteral("owner@lab.test"));
        EXPECT_EQ(choose->needsEmailVerification(), needsVerification);
        EXPECT_EQ(choose->emailNotice() != nullptr, needsVerification);
    }
}

TEST_F(AuthScreensTest, BusyEndsWithTheSignUpItselfAndTheSuccessDialogAllowsNoSecondOne)
{
    AuthScreen *screen = showAuth();
    screen->selectTab(1);
    QPointer<SignUpForm> form = screen->signUpForm();
    fillSignUp(form);
    form->terms()->box()->click();
    fireAndForget(form->handleSubmit(), QStringLiteral("test"));
    ASSERT_TRUE(processEventsUntil([&] { return window()->navigator()->topKind() == RouteKind::Dialog; }));
    EXPECT_FALSE(form->isBusy());
    EXPECT_FALSE(form->createButton()->isLoading()) << "no spinner behind the dialog";

    runTask(form->handleSubmit());
    EXPECT_EQ(repository->signUpCalls, 1) << "the account exists: no second sign-up";

    auto *proceed = window()->navigator()->topScreen()->findChild<PrimaryButton *>();
    ASSERT_TRUE(proceed);
    QTest::mouseClick(proceed, Qt::LeftButton);
    EXPECT_TRUE(
        processEventsUntil([&] { return qobject_cast<ChooseModeScreen *>(window()->navigator()->topScreen()); }));
    EXPECT_EQ(repository->signUpCalls, 1);
}

TEST_F(AuthScreensTest, ASignUpFailureKeepsEverythingTyped)
{
    repository->failure = std::make_exception_ptr(std::runtime_error("down"));
    AuthScreen *screen = showAuth();
    screen->selectTab(1);
    SignUpForm *form = screen->signUpForm();
    fillSignUp(form);
    form->terms()->box()->click();
    runTask(form->handleSubmit());
    EXPECT_EQ(floating(), QStringLiteral("Sign up failed. Please check your connection and try again."));
    EXPECT_EQ(form->labNameField()->text(), QStringLiteral(" City Lab "));
    EXPECT_FALSE(form->isBusy());
    EXPECT_TRUE(form->createButton()->isEnabled());
}

TEST_F(AuthScreensTest, PickingALogoChecksTheExtensionAndTheSize)
{
    AuthScreen *screen = showAuth();
    screen->selectTab(1);
    SignUpForm *form = screen->signUpForm();
    const QString kType = QStringLiteral("Please choose a PNG, JPG, JPEG, or WEBP image.");
    const QString kSize = QStringLiteral("Logo image must be smaller than 5 MB.");

    picker.path = picker.fileOfSize(QStringLiteral("Logo.PNG"), SignUpForm::kMaxLogoBytes);
    runTask(form->pickLogo());
    EXPECT_FALSE(form->logoError());
    EXPECT_EQ(form->logoFileName(), std::optional<QString>(QStringLiteral("Logo.PNG")));
    EXPECT_EQ(form->logoBytes()->size(), SignUpForm::kMaxLogoBytes);

    struct Case
    {
        QString name;
        qint64 size;
        QString error;
    };
    const QList<Case> refused = {
        {QStringLiteral("mark.gif"), 10, kType},
        {QStringLiteral("noextension"), 10, kType},
        {QStringLiteral("big.jpg"), SignUpForm::kMaxLogoBytes + 1, kSize},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name.toStdString());
        picker.path = picker.fileOfSize(c.name, c.size);
        runTask(form->pickLogo());
        EXPECT_EQ(form->logoError(), std::optional<QString>(c.error));
        EXPECT_EQ(form->logoFileName(), std::optional<QString>(QStringLiteral("Logo.PNG"))) << "the earlier logo stays";
    }

    // Cancelling clears the error and keeps the logo; a broken dialog says so.
    picker.path.reset();
    runTask(form->pickLogo());
    EXPECT_FALSE(form->logoError());
    EXPECT_TRUE(form->logoBytes());
    picker.fails = true;
    runTask(form->pickLogo());
    EXPECT_EQ(
        form->logoError(), std::optional<QString>(QStringLiteral("Unable to open the file picker. Please try again.")));
    form->removeLogo();
    EXPECT_FALSE(form->logoBytes());
    EXPECT_FALSE(form->logoFileName());
}

TEST_F(AuthScreensTest, TheTermsLinksOpenTheirPlaceholderEvenWhileBusy)
{
    AuthScreen *screen = showAuth();
    screen->selectTab(1);
    SignUpForm *form = screen->signUpForm();
    form->terms()->setInteractive(false);
    PreAnsweredDialogs answers({std::nullopt, std::nullopt});
    runTask(form->terms()->showPlaceholderDocument(QStringLiteral("Terms of Service")));
    Q_EMIT form->terms()->sentence()->linkActivated(QStringLiteral("Privacy Policy"));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.answered(), (QStringList {QStringLiteral("Terms of Service"), QStringLiteral("Privacy Policy")}));
    EXPECT_FALSE(form->terms()->value());
}

// ---- reset dialog --------------------------------------------------------------------------

TEST_F(AuthScreensTest, TheResetDialogValidatesOnSendAndSaysALinkIsOnItsWay)
{
    AuthScreen *screen = showAuth();
    auto *dialog = new ForgotPasswordDialog(*container);
    fireAndForget(openDialog(screen, dialog), QStringLiteral("test"));
    QCoreApplication::processEvents();

    runTask(dialog->handleSubmit());
    EXPECT_EQ(repository->resetCalls, 0);
    EXPECT_EQ(dialog->emailField()->errorText(), QStringLiteral("Email is required"));
    // Typing does not judge again before the next try.
    QTest::keyClicks(dialog->emailField()->editor(), QStringLiteral("x"));
    EXPECT_EQ(dialog->emailField()->errorText(), QStringLiteral("Email is required"));

    repository->failure = std::make_exception_ptr(
        AuthFailure(QStringLiteral("Too many attempts. Please wait a moment and try again.")));
    dialog->emailField()->setText(QStringLiteral("  nobody@lab.test "));
    runTask(dialog->handleSubmit());
    EXPECT_EQ(floating(), QStringLiteral("Too many attempts. Please wait a moment and try again."));
    EXPECT_FALSE(dialog->isSent());

    repository->failure = nullptr;
    runTask(dialog->handleSubmit());
    EXPECT_EQ(repository->seen, QStringList {QStringLiteral("nobody@lab.test")});
    EXPECT_TRUE(dialog->isSent());
    EXPECT_EQ(dialog->successText(),
        QStringLiteral("If an account exists for nobody@lab.test, a password reset link is on its way."));
}

TEST_F(AuthScreensTest, CancelClosesTheResetDialogWithoutSending)
{
    AuthScreen *screen = showAuth();
    auto *dialog = new ForgotPasswordDialog(*container);
    fireAndForget(openDialog(screen, dialog), QStringLiteral("test"));
    QCoreApplication::processEvents();
    EXPECT_EQ(window()->navigator()->depth(), 2);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(window()->navigator()->depth(), 1);
    EXPECT_EQ(repository->resetCalls, 0);
}

TEST_F(AuthScreensTest, TheResetDialogsActionsAreEqualHalvesAndItGrowsForTheFieldMessage)
{
    struct Case
    {
        const char *name;
        int windowHeight;
        bool scrolls;
    };
    for (const Case c : {Case {"room to grow", 1000, false}, Case {"too short a window", 330, true}}) {
        SCOPED_TRACE(c.name);
        window()->window()->resize(1024, c.windowHeight);
        AuthScreen *screen = showAuth();
        auto *dialog = new ForgotPasswordDialog(*container);
        fireAndForget(openDialog(screen, dialog), QStringLiteral("test"));
        QCoreApplication::processEvents();
        EXPECT_NEAR(dialog->cancelButton()->width(), dialog->sendButton()->width(), 1);
        EXPECT_EQ(dialog->cancelButton()->mapTo(dialog, QPoint(0, 0)).x() + dialog->cancelButton()->width() + 12,
            dialog->sendButton()->mapTo(dialog, QPoint(0, 0)).x());
        const int before = dialog->height();

        runTask(dialog->handleSubmit());
        QCoreApplication::processEvents();
        ASSERT_EQ(dialog->emailField()->errorText(), QStringLiteral("Email is required"));
        auto *scroll = dialog->findChild<QScrollArea *>();
        ASSERT_TRUE(scroll);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), c.scrolls);
        if (!c.scrolls) {
            EXPECT_GT(dialog->height(), before);
            EXPECT_EQ(dialog->height(), dialog->heightForWidth(dialog->width())) << "all of it in view";
        }
        dialog->close(std::nullopt);
        QCoreApplication::processEvents();
    }
}

// ---- mode choice ---------------------------------------------------------------------------

TEST_F(AuthScreensTest, TheModeCardsStandSideBySideFrom760)
{
    auto *choose = show(new ChooseModeScreen(*container, QStringLiteral("owner@lab.test"), false));
    EXPECT_FALSE(choose->emailNotice());
    choose->resize(759, 900);
    EXPECT_FALSE(choose->cardsSideBySide());
    choose->resize(760, 900);
    EXPECT_TRUE(choose->cardsSideBySide());
    QCoreApplication::processEvents();
    EXPECT_EQ(choose->onlineCard()->height(), choose->offlineCard()->height());
    choose->chooseOffline();
    QCoreApplication::processEvents();
    auto *setUp = qobject_cast<OfflineSetupScreen *>(window()->navigator()->topScreen());
    ASSERT_TRUE(setUp);
    EXPECT_EQ(setUp->emailField()->text(), QStringLiteral("owner@lab.test"));
}
