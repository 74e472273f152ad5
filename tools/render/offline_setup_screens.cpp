// The set-up of offline mode on a PC: empty, opened after a sign-up, in progress, failed and
// finished with notes.

#include "app.h"

#include "core/async/completion.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/navigator.h"
#include "features/auth/data/offline_setup_service.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/auth_screen.h"
#include "features/auth/presentation/offline_setup_screen.h"
#include "render_registry.h"

namespace quorvel::render {

namespace {

// Answers a set-up with the steps and ending a picture needs, without any network.
class ScriptedSetUp : public OfflineSetupService
{
public:
    enum class Ending { never, failure, warnings };

    ScriptedSetUp(AppContainer &container, Ending ending)
        : OfflineSetupService(container, {})
        , m_ending(ending)
    { }

    QCoro::Task<OfflineSetupOutcome> setUp(QString, QString, Progress progress) override
    {
        progress(QStringLiteral("Downloading patients…"));
        if (m_ending == Ending::failure) {
            throw OfflineSetupFailure(QStringLiteral("Unable to download your existing data right now. Please check "
                                                     "your internet connection and try again. Nothing was changed on "
                                                     "this device."));
        }
        if (m_ending == Ending::never) {
            co_await m_never; // stays in progress for the picture
        }
        OfflineSetupOutcome outcome;
        outcome.warnings << QStringLiteral(
            "Could not download a signature image (Dr. Meera Rao). You can upload it again.")
                         << QString::fromUtf8(OfflineSetupService::kLogoWarning);
        co_return outcome;
    }

private:
    Ending m_ending;
    Completion<void> m_never;
};

void setUpScreen(RenderContext &ctx, std::optional<QString> email, std::optional<ScriptedSetUp::Ending> ending)
{
    if (ending) {
        ctx.container.overrideWithValue<OfflineSetupService>(
            offlineSetupServiceProvider, std::make_shared<ScriptedSetUp>(ctx.container, *ending));
    }
    ctx.setScreen(new AuthScreen(ctx.container));
    auto *screen = new OfflineSetupScreen(ctx.container, email);
    ctx.navigator.push(screen, RouteOptions {RouteKind::Page, Transition::none()});
    if (ending) {
        ctx.afterShow.push_back([screen] {
            screen->passwordField()->setText(QStringLiteral("secret-pass"));
            screen->submit();
        });
    }
}

} // namespace

QUORVEL_RENDERABLE("offline_setup.empty", "the set-up of offline mode as the sign-in screen's link opens it",
    QSize(960, 720), [](RenderContext &ctx) { setUpScreen(ctx, std::nullopt, std::nullopt); });

QUORVEL_RENDERABLE("offline_setup.prefilled", "the set-up opened from the choose-mode screen after a sign-up",
    QSize(960, 720),
    [](RenderContext &ctx) { setUpScreen(ctx, QStringLiteral("owner@sunrise-lab.test"), std::nullopt); });

QUORVEL_RENDERABLE("offline_setup.in_progress", "the set-up while it downloads the lab's records", QSize(960, 720),
    [](RenderContext &ctx) {
        setUpScreen(ctx, QStringLiteral("owner@sunrise-lab.test"), ScriptedSetUp::Ending::never);
    });

QUORVEL_RENDERABLE(
    "offline_setup.failed", "the set-up after the import failed", QSize(960, 720), [](RenderContext &ctx) {
        setUpScreen(ctx, QStringLiteral("owner@sunrise-lab.test"), ScriptedSetUp::Ending::failure);
    });

QUORVEL_RENDERABLE("offline_setup.warnings", "the set-up finished with notes on what could not be copied",
    QSize(960, 720), [](RenderContext &ctx) {
        setUpScreen(ctx, QStringLiteral("owner@sunrise-lab.test"), ScriptedSetUp::Ending::warnings);
    });

} // namespace quorvel::render
