// The cloud sync status card of offline mode in its states.

#include "render_registry.h"

#include "core/di/app_container.h"
#include "core/di/clock_provider.h"
#include "core/sync/sync_channels.h"
#include "core/sync/sync_service.h"
#include "features/mode_switch/presentation/sync_status_card.h"

#include <QVBoxLayout>

#include <stdexcept>

namespace quorvel::render {
namespace {

SyncStatus status(qint64 pending, qint64 held, qint64 failed, std::optional<qint64> hoursAgo,
    std::optional<QString> message, std::optional<QString> paused, bool auditOn = true)
{
    SyncStatus s;
    s.pending = pending;
    s.held = held;
    s.failed = failed;
    if (hoursAgo)
        s.lastSuccessAt = Clock::system().now().addSecs(-*hoursAgo * 3600);
    s.lastMessage = std::move(message);
    s.pausedReason = std::move(paused);
    for (const SyncChannel &channel : SyncChannels::all())
        s.channelsEnabled.emplace_back(
            channel.name, channel.name != QString::fromLatin1(SyncChannels::kAudit) || auditOn);
    return s;
}

// One card over a fixed status (or a failed read) on the page ground.
void card(RenderContext &ctx, AsyncValue<SyncStatus> value, std::function<void(SyncStatusCard *)> after = {})
{
    ctx.container.overrideWith(
        syncStatusProvider, [value](AppContainer &) { return std::make_shared<SyncStatusState>(value); });
    auto *page = new Gallery(Gallery::Ground::Page);
    auto *shown = new SyncStatusCard(ctx.container);
    page->add(QStringLiteral("Cloud sync card"), shown);
    page->column()->addStretch();
    ctx.setScreen(page);
    if (after)
        ctx.afterShow.push_back([shown, after] { after(shown); });
}

} // namespace

QUORVEL_RENDERABLE("sync.card_fresh", "the sync card before any run: \"Not synced yet.\", three switches, Sync now",
    QSize(760, 640), [](RenderContext &ctx) {
        card(ctx, AsyncValue<SyncStatus>::data(status(0, 0, 0, std::nullopt, std::nullopt, std::nullopt)));
    });

QUORVEL_RENDERABLE("sync.card_counts",
    "the sync card 3 hours after a success, with 3 waiting, 2 on hold, 1 refused, the activity log off and a grey "
    "message",
    QSize(760, 720), [](RenderContext &ctx) {
        card(ctx,
            AsyncValue<SyncStatus>::data(status(3, 2, 1, 3,
                QStringLiteral("Sent 12 item(s). 1 item(s) were refused by the server and are kept on this PC."),
                std::nullopt, false)));
    });

QUORVEL_RENDERABLE(
    "sync.card_paused", "the sync card paused: its message in red", QSize(760, 680), [](RenderContext &ctx) {
        card(ctx,
            AsyncValue<SyncStatus>::data(status(4, 0, 0, 50,
                QStringLiteral("This PC's sync access has to be reset by Quorvel. Everything else works normally and "
                               "waiting items are kept."),
                QStringLiteral("needs_reset"))));
    });

QUORVEL_RENDERABLE("sync.card_syncing", "the sync card during a run: \"Syncing…\" with a spinner, disabled",
    QSize(760, 640), [](RenderContext &ctx) {
        card(ctx, AsyncValue<SyncStatus>::data(status(2, 0, 0, 1, std::nullopt, std::nullopt)),
            [](SyncStatusCard *c) { c->setSyncing(true); });
    });

QUORVEL_RENDERABLE(
    "sync.card_failed", "the sync card when the status cannot be read", QSize(760, 360), [](RenderContext &ctx) {
        card(ctx, AsyncValue<SyncStatus>::error(std::make_exception_ptr(std::runtime_error("disk"))));
    });

QUORVEL_RENDERABLE(
    "sync.card_message_ok", "the sync card with the green message of a run", QSize(760, 700), [](RenderContext &ctx) {
        card(ctx,
            AsyncValue<SyncStatus>::data(
                status(0, 0, 0, 0, QStringLiteral("Up to date. Sent 3 item(s)."), std::nullopt)),
            [](SyncStatusCard *c) { c->showSnack(QStringLiteral("Up to date. Sent 3 item(s)."), false); });
    });

QUORVEL_RENDERABLE("sync.card_message_failed", "the sync card with the red message of a failed run", QSize(760, 700),
    [](RenderContext &ctx) {
        card(ctx, AsyncValue<SyncStatus>::data(status(5, 0, 0, std::nullopt, std::nullopt, std::nullopt)),
            [](SyncStatusCard *c) {
                c->showSnack(QStringLiteral("The sync server had a problem. It will try again automatically."), true);
            });
    });

QUORVEL_RENDERABLE("sync.card_needs_sign_in",
    "the sync card paused for want of the lab's sign-in: its message in red and \"Sign in\" beside \"Sync now\"",
    QSize(760, 700), [](RenderContext &ctx) {
        card(ctx,
            AsyncValue<SyncStatus>::data(status(4, 0, 0, std::nullopt, QString::fromUtf8(kSyncNeedsSignInMessage),
                QString::fromLatin1(kSyncNeedsSignIn))));
    });

} // namespace quorvel::render
