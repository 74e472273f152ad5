// The switch to online mode: the dialog in each phase and the banner on the offline home.

#include "render_registry.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/sync/sync_service.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/navigator.h"
#include "features/auth/presentation/sync_sign_in_dialog.h"
#include "features/mode_switch/presentation/mode_switch_controller.h"
#include "features/mode_switch/presentation/mode_switch_dialog.h"

namespace quorvel::render {
namespace {

void offlineLab(RenderContext &ctx)
{
    ctx.container.read(activeDataModeProvider)->setMode(DataMode::offline);
    ctx.container.read(offlineOwnerProvider)
        ->set(OfflineOwnerRecord {QStringLiteral("owner"), QStringLiteral("device"), QDateTime::currentDateTimeUtc()});
}

void dialogIn(RenderContext &ctx, ModeSwitchState state)
{
    offlineLab(ctx);
    ctx.setScreen(new QWidget);
    ctx.container.read(modeSwitchControllerProvider)->setStateForPreview(std::move(state));
    Navigator *navigator = &ctx.navigator;
    AppContainer *container = &ctx.container;
    ctx.afterShow.push_back([navigator, container] {
        RouteOptions options;
        options.kind = RouteKind::Dialog;
        options.transition = Transition::none();
        options.barrierDismissible = false;
        navigator->push(ModeSwitchDialog::build(*container), options);
    });
}

} // namespace

QUORVEL_RENDERABLE("mode_switch.dialog_idle", "the switch dialog's confirmation view", QSize(900, 700),
    [](RenderContext &ctx) { dialogIn(ctx, {}); });

QUORVEL_RENDERABLE("mode_switch.dialog_running", "the switch dialog while the rows are uploaded", QSize(900, 700),
    [](RenderContext &ctx) {
        dialogIn(ctx, {ModeSwitchPhase::running, QStringLiteral("Uploading patients…"), 0.46, {}, std::nullopt});
    });

QUORVEL_RENDERABLE("mode_switch.dialog_finishing", "the switch dialog while it saves the safety copy", QSize(900, 700),
    [](RenderContext &ctx) {
        dialogIn(ctx,
            {ModeSwitchPhase::finishing, QStringLiteral("Saving a safety copy and finishing…"), 1.0, {}, std::nullopt});
    });

QUORVEL_RENDERABLE("mode_switch.dialog_done", "the switch dialog after a switch with two warnings", QSize(900, 700),
    [](RenderContext &ctx) {
        dialogIn(ctx,
            {ModeSwitchPhase::done,
                QStringLiteral("This PC is now in Online Mode. A copy of the data that was on this PC is kept in the "
                               "folder \"pre_online_switch_20250105_150700\" inside Quorvel's backups."),
                std::nullopt,
                {QStringLiteral("The doctor signature image file was missing on this PC and was not uploaded. You can "
                                "add it again in Online Mode."),
                    QStringLiteral("The old data file on this PC could not be tidied away. This does not affect Online "
                                   "Mode.")},
                QStringLiteral("lab@example.org")});
    });

QUORVEL_RENDERABLE(
    "mode_switch.dialog_failed", "the switch dialog after the upload failed", QSize(900, 700), [](RenderContext &ctx) {
        dialogIn(ctx,
            {ModeSwitchPhase::failed,
                QStringLiteral("Quorvel could not be reached. Please check this PC's internet connection and try "
                               "again. Nothing was changed — it is still in Offline Mode."),
                std::nullopt, {}, std::nullopt});
    });

QUORVEL_RENDERABLE(
    "mode_switch.banner", "the banner that offers the switch, on a page", QSize(900, 240), [](RenderContext &ctx) {
        offlineLab(ctx);
        ModeDirective directive;
        directive.mode = DirectedMode::online;
        fireAndForget(ctx.container.read(syncServiceProvider)->publishDirective(directive),
            QStringLiteral("render.publishDirective"));
        auto *gallery = new Gallery(Gallery::Ground::Page);
        gallery->add(
            QStringLiteral("ModeSwitchBanner (offline, directive online)"), new ModeSwitchBanner(ctx.container, 20));
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE("mode_switch.dialog_needs_sign_in",
    "the switch dialog stopped for want of the lab's sign-in: \"Sign in\" in place of \"Try again\"", QSize(900, 700),
    [](RenderContext &ctx) {
        ModeSwitchState state {
            ModeSwitchPhase::failed, QString::fromUtf8(kSyncNeedsSignInMessage), std::nullopt, {}, std::nullopt, true};
        dialogIn(ctx, std::move(state));
    });

// The sign-in that renews an offline PC's sync access, over the switch dialog that asked for it.
void signInDialogIn(RenderContext &ctx, const QString &afterwards, std::optional<QString> error)
{
    offlineLab(ctx);
    ctx.setScreen(new QWidget);
    Navigator *navigator = &ctx.navigator;
    AppContainer *container = &ctx.container;
    ctx.afterShow.push_back([navigator, container, afterwards, error] {
        RouteOptions options;
        options.kind = RouteKind::Dialog;
        options.transition = Transition::none();
        options.barrierDismissible = false;
        auto *dialog = new SyncSignInDialog(*container, QStringLiteral("lab@example.org"), afterwards);
        if (error)
            dialog->errorBanner()->setMessage(*error);
        navigator->push(dialog, options);
    });
}

QUORVEL_RENDERABLE("mode_switch.sync_sign_in", "the sign-in that renews sync access, from the sync card",
    QSize(900, 700),
    [](RenderContext &ctx) { signInDialogIn(ctx, QStringLiteral("What is waiting is sent right after."), {}); });

QUORVEL_RENDERABLE("mode_switch.sync_sign_in_failed",
    "the sign-in that renews sync access, from the switch dialog, after a wrong password", QSize(900, 700),
    [](RenderContext &ctx) {
        signInDialogIn(ctx, QStringLiteral("Then the switch to Online Mode starts again."),
            QStringLiteral("Incorrect email or password. Please try again."));
    });

} // namespace quorvel::render
