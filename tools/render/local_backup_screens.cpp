// The local backup page: backups of every kind, none, a failed list, the restore confirmation,
// a restore under way, "Restore complete", a failed backup and the page at 420 wide.

#include "render_registry.h"

#include "core/async/completion.h"
#include "core/async/shared_task.h"
#include "core/backup/local_backup_service.h"
#include "core/config/app_paths.h"
#include "core/di/app_container.h"
#include "core/storage/preferences_store.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/navigator.h"
#include "features/mode_switch/presentation/local_backup_screen.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

namespace quorvel::render {
namespace {

// Backup folders as the service lists them: a database file, and a manifest for automatic ones.
void writeBackups(const QStringList &names, const QStringList &automatic = {})
{
    const QDir support(AppPaths::ensureApplicationSupportDir());
    QDir(support.filePath(QStringLiteral("backups"))).removeRecursively();
    QFile::remove(support.filePath(QStringLiteral("backups")));
    for (const QString &name : names) {
        const QString folder = support.filePath(QStringLiteral("backups/") + name);
        QDir().mkpath(folder);
        QFile db(QDir(folder).filePath(QStringLiteral("quorvel_offline.db")));
        if (db.open(QIODevice::WriteOnly))
            db.write("SQLite format 3");
        if (automatic.contains(name)) {
            QFile manifest(QDir(folder).filePath(QStringLiteral("manifest.json")));
            if (manifest.open(QIODevice::WriteOnly))
                manifest.write(R"({"v":1,"kind":"auto"})");
        }
    }
}

QStringList severalKinds()
{
    return {QStringLiteral("20250307_093012"), QStringLiteral("20250306_181544"),
        QStringLiteral("pre_restore_20250305_120001"), QStringLiteral("pre_migration_v4_20250301_080000"),
        QStringLiteral("pre_online_switch_20250228_170512")};
}

void waitForList(LocalBackupScreen *screen)
{
    QPointer<LocalBackupScreen> alive(screen);
    QElapsedTimer timer;
    timer.start();
    while (alive && !alive->isListLoaded() && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The page over a real service in the renderer's own support folder; `waitForSync` holds every
// restore at its first step, so a restore stays under way.
LocalBackupScreen *backupPage(RenderContext &ctx, bool holdRestores = false)
{
    if (holdRestores) {
        ctx.container.overrideWith(localBackupServiceProvider, [](AppContainer &c) {
            LocalBackupService::Dependencies deps;
            static Completion<void> never;
            deps.waitForSyncIdle = []() -> QCoro::Task<> { co_await never; };
            deps.preferences = c.read(preferencesStoreProvider);
            return std::make_shared<LocalBackupService>(std::move(deps));
        });
    }
    auto *screen = new LocalBackupScreen(ctx.container);
    ctx.navigator.push(new QWidget, RouteOptions {RouteKind::Page, Transition::none()});
    ctx.navigator.push(screen, RouteOptions {RouteKind::Page, Transition::none()});
    ctx.afterShow.push_back([screen] { waitForList(screen); });
    return screen;
}

} // namespace

QUORVEL_RENDERABLE("local_backup.list", "the backup page with backups of every kind, a second folder set",
    QSize(1100, 1000), [](RenderContext &ctx) {
        writeBackups(severalKinds(), {QStringLiteral("20250306_181544")});
        LocalBackupScreen *screen = backupPage(ctx);
        ctx.afterShow.push_back(
            [screen] { screen->secondaryField()->editor()->setText(QStringLiteral("E:\\QuorvelBackups")); });
    });

QUORVEL_RENDERABLE(
    "local_backup.empty", "the backup page before the first backup", QSize(1100, 900), [](RenderContext &ctx) {
        writeBackups({});
        backupPage(ctx);
    });

QUORVEL_RENDERABLE("local_backup.list_failed", "the backup page when the backups folder cannot be read",
    QSize(1100, 900), [](RenderContext &ctx) {
        writeBackups({});
        const QDir support(AppPaths::ensureApplicationSupportDir());
        QDir(support.filePath(QStringLiteral("backups"))).removeRecursively();
        // A file where the folder should be.
        QFile blocker(support.filePath(QStringLiteral("backups")));
        if (blocker.open(QIODevice::WriteOnly))
            blocker.write("x");
        backupPage(ctx);
    });

QUORVEL_RENDERABLE("local_backup.backup_failed", "\"Back Up Now\" on a PC without data: the red message",
    QSize(1100, 900), [](RenderContext &ctx) {
        writeBackups({});
        QFile::remove(QDir(AppPaths::ensureApplicationSupportDir()).filePath(QStringLiteral("quorvel_offline.db")));
        LocalBackupScreen *screen = backupPage(ctx);
        ctx.afterShow.push_back([screen] {
            fireAndForget(screen->handleBackUpNow(), QStringLiteral("render: back up"));
            QElapsedTimer timer;
            timer.start();
            while (screen->isBackingUp() && timer.elapsed() < 3000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        });
    });

QUORVEL_RENDERABLE("local_backup.restore_confirm", "the question before a backup is restored", QSize(1100, 900),
    [](RenderContext &ctx) {
        writeBackups(severalKinds());
        LocalBackupScreen *screen = backupPage(ctx);
        ctx.afterShow.push_back([screen] {
            const QList<BackupRow *> rows = screen->rows();
            if (!rows.isEmpty() && rows.first()->restoreButton())
                rows.first()->restoreButton()->click();
        });
    });

QUORVEL_RENDERABLE("local_backup.restoring", "a restore under way: its row spins, the others cannot be pressed",
    QSize(1100, 1000), [](RenderContext &ctx) {
        writeBackups(severalKinds(), {QStringLiteral("20250306_181544")});
        LocalBackupScreen *screen = backupPage(ctx, true);
        ctx.afterShow.push_back([screen] {
            // The confirmation takes its answer as the click asks it.
            const PreAnsweredDialogs answers({QVariant(true)});
            const QList<BackupRow *> rows = screen->rows();
            if (rows.size() > 1 && rows.at(1)->restoreButton())
                rows.at(1)->restoreButton()->click();
        });
    });

QUORVEL_RENDERABLE("local_backup.restore_complete", "\"Restore complete\", asking for a restart", QSize(1100, 900),
    [](RenderContext &ctx) {
        writeBackups(severalKinds());
        LocalBackupScreen *screen = backupPage(ctx);
        ctx.afterShow.push_back([screen] {
            DialogOptions options;
            options.barrierDismissible = false;
            fireAndForget(
                [](QPointer<LocalBackupScreen> page, DialogOptions opts) -> QCoro::Task<> {
                    QCoro::Task<RouteResult> shown
                        = showAppDialog(page, LocalBackupScreen::buildRestoreCompleteCard(), opts);
                    co_await std::move(shown);
                }(screen, options),
                QStringLiteral("render: restore complete"));
        });
    });

QUORVEL_RENDERABLE(
    "local_backup.narrow", "the backup page at 420 wide with backups", QSize(420, 1300), [](RenderContext &ctx) {
        writeBackups(severalKinds(), {QStringLiteral("20250306_181544")});
        backupPage(ctx);
    });

} // namespace quorvel::render
