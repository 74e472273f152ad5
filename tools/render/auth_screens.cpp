// The sign-in screen with both tabs, the mode choice after a sign-up and the reset dialog.

#include "app.h"

#include "core/async/shared_task.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/navigator.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/auth_screen.h"
#include "features/auth/presentation/choose_mode_screen.h"
#include "features/auth/presentation/forgot_password_dialog.h"
#include "features/auth/presentation/login_form.h"
#include "render_registry.h"

namespace quorvel::render {

namespace {

void authScreen(RenderContext &ctx, int tab)
{
    auto *screen = new AuthScreen(ctx.container);
    ctx.setScreen(screen);
    screen->selectTab(tab);
}

// Shows `dialog` over `context` without waiting for it to close.
QCoro::Task<> openDialog(QWidget *context, QWidget *dialog)
{
    QCoro::Task<RouteResult> shown = showAppDialog(context, dialog);
    co_await std::move(shown);
}

} // namespace

QUORVEL_RENDERABLE("auth.login", "the sign-in screen on its Login tab", QSize(1280, 800),
    [](RenderContext &ctx) { authScreen(ctx, 0); });
QUORVEL_RENDERABLE("auth.login_narrow", "the Login tab at a compact width", QSize(420, 800),
    [](RenderContext &ctx) { authScreen(ctx, 0); });
QUORVEL_RENDERABLE("auth.login_min_width", "the Login tab in the narrowest window the program allows",
    QSize(QuorvelApp::kMinimumWidth, 760), [](RenderContext &ctx) { authScreen(ctx, 0); });
QUORVEL_RENDERABLE("auth.login_filled", "the Login tab filled in, with \"Remember me\" ticked", QSize(1280, 800),
    [](RenderContext &ctx) {
        auto *screen = new AuthScreen(ctx.container, QStringLiteral("owner@example.com"));
        ctx.setScreen(screen);
        screen->loginForm()->passwordField()->setText(QStringLiteral("Str0ng!Pass"));
        screen->loginForm()->rememberMeBox()->setChecked(true);
    });
QUORVEL_RENDERABLE("auth.sign_up", "the sign-in screen on its Sign Up tab", QSize(1280, 1400),
    [](RenderContext &ctx) { authScreen(ctx, 1); });
QUORVEL_RENDERABLE("auth.sign_up_narrow", "the Sign Up tab at a compact width", QSize(420, 1500),
    [](RenderContext &ctx) { authScreen(ctx, 1); });
QUORVEL_RENDERABLE("auth.from_mode_choice", "the Login tab opened from the mode choice, e-mail filled in",
    QSize(1280, 800), [](RenderContext &ctx) {
        ctx.setScreen(new ChooseModeScreen(ctx.container, QStringLiteral("owner@example.com"), false));
        ctx.navigator.push(new AuthScreen(ctx.container, QStringLiteral("owner@example.com"), true),
            RouteOptions {RouteKind::Page, Transition::none()});
    });

QUORVEL_RENDERABLE("auth.choose_mode", "the mode choice, cards side by side, with the e-mail notice", QSize(1280, 800),
    [](RenderContext &ctx) {
        ctx.setScreen(new ChooseModeScreen(ctx.container, QStringLiteral("owner@example.com"), true));
    });
QUORVEL_RENDERABLE("auth.choose_mode_stacked", "the mode choice at a narrow width, cards stacked", QSize(520, 1100),
    [](RenderContext &ctx) { ctx.setScreen(new ChooseModeScreen(ctx.container, QString(), false)); });

QUORVEL_RENDERABLE(
    "auth.forgot_password", "the reset dialog over the sign-in screen", QSize(1280, 800), [](RenderContext &ctx) {
        auto *screen = new AuthScreen(ctx.container);
        ctx.setScreen(screen);
        AppContainer *container = &ctx.container;
        ctx.afterShow.push_back([container, screen] {
            fireAndForget(showForgotPasswordDialog(*container, screen), QStringLiteral("render"));
        });
    });

QUORVEL_RENDERABLE("auth.forgot_password_invalid", "the reset dialog after \"Send link\" with a malformed address",
    QSize(1280, 800), [](RenderContext &ctx) {
        auto *screen = new AuthScreen(ctx.container);
        ctx.setScreen(screen);
        QPointer<ForgotPasswordDialog> dialog = new ForgotPasswordDialog(ctx.container);
        ctx.afterShow.push_back(
            [screen, dialog] { fireAndForget(openDialog(screen, dialog), QStringLiteral("render")); });
        ctx.afterShow.push_back([dialog] {
            dialog->emailField()->setText(QStringLiteral("owner@example"));
            fireAndForget(dialog->handleSubmit(), QStringLiteral("render"));
        });
    });

} // namespace quorvel::render
