// The switch dialog over a window: what each phase shows and offers, and which phases the back
// action may leave.

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/config/supabase_bootstrap.h"
#include "core/di/app_container.h"
#include "core/sync/mode_switch_lock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/auth_screen.h"
#include "features/auth/presentation/login_form.h"
#include "features/auth/presentation/sync_sign_in_dialog.h"
#include "features/mode_switch/presentation/mode_switch_controller.h"
#include "features/mode_switch/presentation/mode_switch_dialog.h"
#include "support/scripted_auth_repository.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class ModeSwitchDialogTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        controller = container.read(modeSwitchControllerProvider);
        openWindow(QSize(900, 700));
    }
    void TearDown() override
    {
        // A dialog closed by the window's end finishes on a later turn, maybe in the next test.
        *m_alive = false;
        closeWindow();
        rootNavigatorKey.attach(nullptr);
        // The process-wide mirrors go back to their start.
        container.read(activeDataModeProvider)->setMode(DataMode::online);
        ModeSwitchLock::held = false;
        UiTest::TearDown();
    }

    void show()
    {
        closed = false;
        fireAndForget(showAndNote(this, m_alive), QStringLiteral("test.showModeSwitchDialog"));
        ASSERT_TRUE(processEventsUntil([this] { return card() != nullptr; }));
    }

    // A plain function, not a lambda: the closure of a lambda would be gone before the dialog closes.
    static QCoro::Task<> showAndNote(ModeSwitchDialogTest *test, std::shared_ptr<bool> alive)
    {
        QCoro::Task<> dialog = showModeSwitchDialog(test->window()->home(), test->container);
        co_await std::move(dialog);
        if (*alive)
            test->closed = true;
    }

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QWidget *card() const
    {
        // A closed dialog may linger until it is deleted: the one on show counts.
        for (QWidget *found : window()->navigator()->findChildren<QWidget *>(QStringLiteral("ModeSwitchDialog")))
            if (found->isVisible())
                return found;
        return nullptr;
    }

    QStringList buttons() const
    {
        QStringList names;
        if (QWidget *c = card()) {
            for (QAbstractButton *b : c->findChildren<QAbstractButton *>())
                if (b->isVisible())
                    names << b->objectName();
        }
        names.sort();
        return names;
    }

    QString texts() const
    {
        QStringList all;
        if (QWidget *c = card()) {
            for (QLabel *l : c->findChildren<QLabel *>())
                all << l->text();
        }
        return all.join(QLatin1Char('\n'));
    }

    void click(const QString &name)
    {
        QWidget *c = card();
        ASSERT_NE(c, nullptr);
        auto *b = c->findChild<QAbstractButton *>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        b->click();
        QCoreApplication::processEvents();
    }

    void escape()
    {
        if (QWidget *c = card())
            QTest::keyClick(c, Qt::Key_Escape);
        QCoreApplication::processEvents();
    }

    AppContainer container;
    std::shared_ptr<ModeSwitchController> controller;
    bool closed = false;
};

TEST_F(ModeSwitchDialogTest, EachPhaseShowsItsViewAndItsButtons)
{
    show();
    EXPECT_EQ(buttons(), (QStringList {QStringLiteral("Not now"), QStringLiteral("Switch to Online")}));
    EXPECT_TRUE(texts().contains(QStringLiteral("Here is what happens:")));

    controller->setStateForPreview({ModeSwitchPhase::running, QStringLiteral("Uploading patients…"), 0.5, {}, {}});
    QCoreApplication::processEvents();
    EXPECT_TRUE(buttons().isEmpty());
    EXPECT_TRUE(texts().contains(QStringLiteral("Uploading patients…")));
    escape();
    EXPECT_NE(card(), nullptr); // not while it runs

    controller->setStateForPreview({ModeSwitchPhase::done, QStringLiteral("This PC is now in Online Mode."), {},
        {QStringLiteral("first"), QStringLiteral("second")}, QStringLiteral("lab@example.org")});
    QCoreApplication::processEvents();
    EXPECT_EQ(buttons(), QStringList {QStringLiteral("Continue to sign in")});
    EXPECT_TRUE(texts().contains(QStringLiteral("Your lab is now in Online Mode")));
    EXPECT_TRUE(texts().contains(QStringLiteral("• first\n• second")));
    escape();
    EXPECT_NE(card(), nullptr);
}

TEST_F(ModeSwitchDialogTest, AFailedDialogLeftWithBackShowsTheFailureAgainAndCloseResets)
{
    controller->setStateForPreview(
        {ModeSwitchPhase::failed, QStringLiteral("Quorvel could not be reached."), {}, {}, {}});
    show();
    EXPECT_EQ(buttons(), (QStringList {QStringLiteral("Close"), QStringLiteral("Try again")}));
    EXPECT_TRUE(texts().contains(QStringLiteral("You are still in Offline Mode")));
    escape();
    ASSERT_TRUE(processEventsUntil([this] { return closed; }));
    EXPECT_EQ(controller->state().phase, ModeSwitchPhase::failed);

    show();
    EXPECT_TRUE(texts().contains(QStringLiteral("Quorvel could not be reached.")));
    click(QStringLiteral("Close"));
    ASSERT_TRUE(processEventsUntil([this] { return closed; }));
    EXPECT_EQ(controller->state(), ModeSwitchState {});

    show();
    click(QStringLiteral("Not now"));
    ASSERT_TRUE(processEventsUntil([this] { return closed; }));
    EXPECT_EQ(controller->state().phase, ModeSwitchPhase::idle);
}

// A finished switch, as the controller leaves it: offline in memory, the lock still held.
TEST_F(ModeSwitchDialogTest, ContinueToSignInLeavesOnlyTheSignInScreenWithTheLabsEmail)
{
    container.overrideWithValue<AuthRepository>(authRepositoryProvider, std::make_shared<ScriptedAuthRepository>());
    container.overrideWith(supabaseBootstrapProvider, [](AppContainer &) -> std::shared_ptr<SupabaseBootstrap> {
        throw std::runtime_error("no backend in this test");
    });
    rootNavigatorKey.attach(window()->navigator());
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    container.read(offlineOwnerProvider)
        ->set(OfflineOwnerRecord {
            QStringLiteral("owner-1"), QStringLiteral("device-1"), QDateTime(QDate(2025, 1, 5), QTime(9, 0), Qt::UTC)});
    ModeSwitchLock::held = true;
    controller->setStateForPreview({ModeSwitchPhase::done, QStringLiteral("This PC is now in Online Mode."), {}, {},
        QStringLiteral("lab@example.org")});
    show();

    click(QStringLiteral("Continue to sign in"));
    Navigator *navigator = window()->navigator();
    ASSERT_TRUE(processEventsUntil([&] { return qobject_cast<AuthScreen *>(navigator->topScreen()) != nullptr; }));
    auto *signIn = qobject_cast<AuthScreen *>(navigator->topScreen());
    ASSERT_TRUE(processEventsUntil([&] { return controller->state().phase == ModeSwitchPhase::idle; }));
    EXPECT_EQ(signIn->loginForm()->emailField()->text(), QStringLiteral("lab@example.org"));
    EXPECT_FALSE(signIn->backButton()); // no way back to the choice of mode
    EXPECT_EQ(card(), nullptr);
    EXPECT_TRUE(processEventsUntil([this] { return closed; }));
    EXPECT_EQ(container.read(activeDataModeProvider)->mode(), DataMode::online);
    EXPECT_EQ(container.read(offlineOwnerProvider)->record(), std::nullopt);
    EXPECT_FALSE(ModeSwitchLock::held);

    // The system's back action has nothing to return to: the dialog and the old home are gone.
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(navigator->goBack(signIn));
    QTest::keyClick(signIn, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(navigator->topScreen(), signIn);
}

// A switch stopped for want of the lab's sign-in offers that sign-in in place of "Try again"; a
// cancelled sign-in leaves the failure as it was.
TEST_F(ModeSwitchDialogTest, AFailureThatNeedsTheSignInOffersIt)
{
    show();
    for (const bool needsSignIn : {false, true}) {
        SCOPED_TRACE(needsSignIn);
        ModeSwitchState failed {ModeSwitchPhase::failed, QStringLiteral("Stopped."), {}, {}, {}, needsSignIn};
        controller->setStateForPreview(failed);
        // The new buttons are shown by the event loop, which one pass does not always reach.
        const QStringList offered {
            QStringLiteral("Close"), needsSignIn ? QStringLiteral("Sign in") : QStringLiteral("Try again")};
        EXPECT_TRUE(processEventsUntil([&] { return buttons() == offered; })) << buttons().join(u", ").toStdString();
    }
    container.read(offlineOwnerProvider)
        ->set(OfflineOwnerRecord {QStringLiteral("owner-1"), QStringLiteral("pc-1"), QDateTime::currentDateTimeUtc()});
    click(QStringLiteral("Sign in"));
    SyncSignInDialog *signIn = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        signIn = window()->navigator()->findChild<SyncSignInDialog *>();
        return signIn && signIn->isVisible();
    }));
    QStringList said;
    for (const QLabel *label : signIn->findChildren<QLabel *>())
        said << label->text();
    EXPECT_TRUE(said.join(QLatin1Char('\n')).contains(QStringLiteral("Then the switch to Online Mode starts again.")));
    QPointer<SyncSignInDialog> shown(signIn);
    QTest::mouseClick(signIn->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !shown || !shown->isVisible(); }));
    EXPECT_EQ(controller->state().phase, ModeSwitchPhase::failed);
    EXPECT_EQ(buttons(), (QStringList {QStringLiteral("Close"), QStringLiteral("Sign in")}));
}

} // namespace
