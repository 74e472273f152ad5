// The local backup page over the real backup service in the test's own folder: the empty list,
// "Back Up Now" with its message and audit, the second folder, and a restore from the
// confirmation to "Restore complete".

#include "core/backup/backup_test_support.h"

#include "core/sync/sync_status.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/primary_button.h"
#include "features/mode_switch/presentation/local_backup_screen.h"
#include "support/recording_audit.h"
#include "support/ui_test.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace quorvel::test {
namespace {

class LocalBackupScreenTest : public UiFixture<BackupTest>
{
protected:
    void SetUp() override
    {
        UiFixture<BackupTest>::SetUp();
        container = std::make_unique<AppContainer>();
        container->overrideWithValue(localBackupServiceProvider, service);
        // The sync card at the foot of the page reads a fixed status, so the page never opens the
        // live database (which would give the backups data to save).
        container->overrideWith<SyncStatusState>(syncStatusProvider, [](AppContainer &) {
            return std::make_shared<SyncStatusState>(AsyncValue<SyncStatus>::data(SyncStatus {}));
        });
        recordAuditInto(*container, audit);
    }

    void TearDown() override
    {
        closeWindow();
        container.reset();
        UiFixture<BackupTest>::TearDown();
    }

    LocalBackupScreen *openScreen()
    {
        NavigatorWindow &w = openWindow(QSize(900, 1000));
        auto *screen = new LocalBackupScreen(*container);
        w.navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([screen] { return screen->isListLoaded(); }));
        return screen;
    }

    QStringList rowLabels(LocalBackupScreen *screen)
    {
        QStringList labels;
        for (BackupRow *row : screen->rows())
            labels.append(row->label());
        return labels;
    }

    QString message() { return floatingMessage(window()->navigator()); }

    std::unique_ptr<AppContainer> container;
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
};

TEST(LocalBackupScreenTextTest, DateAndTimeAreWrittenOnTheTwelveHourClockInLocalTime)
{
    const struct
    {
        QDate date;
        QTime time;
        const char *expected;
    } cases[] = {
        {{2025, 3, 7}, {9, 5}, "Mar 7, 2025, 9:05 AM"},
        {{2025, 12, 31}, {0, 0}, "Dec 31, 2025, 12:00 AM"},
        {{2025, 1, 1}, {12, 30}, "Jan 1, 2025, 12:30 PM"},
        {{2024, 2, 29}, {23, 59}, "Feb 29, 2024, 11:59 PM"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(LocalBackupScreen::formatDateTime(QDateTime(c.date, c.time, Qt::LocalTime).toUTC()),
            QString::fromLatin1(c.expected));
    }
}

TEST_F(LocalBackupScreenTest, TheFirstBackupReplacesTheEmptyCaptionAndIsAudited)
{
    seedLive(QStringLiteral("data"));
    LocalBackupScreen *screen = openScreen();
    EXPECT_EQ(screen->listCaption(), QStringLiteral("No backups yet — create your first one above."));
    EXPECT_EQ(screen->findChild<AppBar *>()->title(), QStringLiteral("Local Backup & Restore"));

    const QDateTime at = clock.now();
    screen->backUpButton()->click();
    EXPECT_TRUE(screen->isBackingUp());
    EXPECT_TRUE(screen->backUpButton()->isLoading());
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isBackingUp() && screen->isListLoaded(); }));

    EXPECT_EQ(
        rowLabels(screen), QStringList(LocalBackupScreen::formatDateTime(at) + QStringLiteral(" · Manual backup")));
    EXPECT_EQ(message(), QStringLiteral("Backup saved — %1.").arg(LocalBackupScreen::formatDateTime(at)));
    ASSERT_EQ(audit->actions.size(), 1);
    EXPECT_EQ(audit->actions[0].action, QStringLiteral("backup.created"));
    EXPECT_EQ(audit->actions[0].entityType, QStringLiteral("backup"));
    EXPECT_EQ(audit->actions[0].entityId, QStringLiteral("20250301_091502"));
    EXPECT_EQ(audit->actions[0].description, QStringLiteral("Created a backup (20250301_091502)"));
    EXPECT_EQ(audit->actions[0].metadata->dump(), R"({"kind":"manual","secondaryCopy":true})");
}

TEST_F(LocalBackupScreenTest, AFailedSecondCopyShowsTheWarningInRedAndIsAudited)
{
    seedLive(QStringLiteral("data"));
    auto usb = std::make_unique<QTemporaryDir>();
    runTask(service->setSecondaryDirectory(usb->path()));
    usb.reset(); // unplugged
    LocalBackupScreen *screen = openScreen();
    screen->backUpButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isBackingUp() && screen->rows().size() == 1; }));
    EXPECT_EQ(message(), QStringLiteral("The backup was saved, but copying it to your second backup folder failed."));
    EXPECT_EQ(window()->navigator()->messenger()->currentKind(), MessageKind::Failure);
    ASSERT_EQ(audit->actions.size(), 1);
    EXPECT_EQ(audit->actions[0].metadata->dump(), R"({"kind":"manual","secondaryCopy":false})");
}

TEST_F(LocalBackupScreenTest, ABackupWithoutDataShowsTheServiceSentence)
{
    LocalBackupScreen *screen = openScreen();
    screen->backUpButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isBackingUp(); }));
    EXPECT_EQ(message(), QStringLiteral("There is no data on this device to back up yet."));
    EXPECT_TRUE(audit->actions.isEmpty());
}

TEST_F(LocalBackupScreenTest, TheSecondFolderIsShownSavedAndCleared)
{
    QTemporaryDir usb;
    runTask(service->setSecondaryDirectory(usb.path()));
    LocalBackupScreen *screen = openScreen();
    ASSERT_TRUE(processEventsUntil([&] { return screen->secondaryField()->editor()->text() == usb.path(); }));

    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        {QDir(usb.path()).filePath(QStringLiteral("missing")),
            QStringLiteral("That folder does not exist. Create it first, then try again.")},
        {QStringLiteral("  "), QStringLiteral("Second backup folder cleared.")},
        {usb.path(), QStringLiteral("Second backup folder saved.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        window()->navigator()->messenger()->hideCurrent();
        screen->secondaryField()->editor()->setText(c.text);
        screen->saveFolderButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return !screen->isSavingSecondary() && message() == c.expected; }));
        EXPECT_TRUE(screen->saveFolderButton()->isEnabled());
    }
    EXPECT_EQ(runTask(service->getSecondaryDirectory()), usb.path());
}

// Where no file manager can show the backups folder, the page says where it is, in a path the user
// can select and copy; where one can, nothing more is shown.
TEST_F(LocalBackupScreenTest, WithoutAFileManagerTheFolderPathIsShownToCopy)
{
    LocalBackupScreen *screen = openScreen();
    const QString folder = QDir::toNativeSeparators(service->backupsDirectory());
    QTest::mouseClick(screen->openFolderButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->window()->findChild<DialogCard *>(QStringLiteral("BackupFolderPath")));

    fileManagerStarts = false;
    QTest::mouseClick(screen->openFolderButton(), Qt::LeftButton);
    DialogCard *card = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        card = screen->window()->findChild<DialogCard *>(QStringLiteral("BackupFolderPath"));
        return card && card->isVisible();
    }));
    auto *path = card->findChild<QLabel *>(QStringLiteral("folderPath"));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->text(), folder);
    EXPECT_TRUE(path->textInteractionFlags() & Qt::TextSelectableByMouse);
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(card->findChild<QAbstractButton *>(QStringLiteral("copyPath")), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), folder);
    const QPointer<DialogCard> shown(card);
    QTest::mouseClick(card->findChild<QAbstractButton *>(QStringLiteral("ok")), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return !shown || !shown->isVisible(); }));
    EXPECT_EQ(startedPrograms.size(), 2);
}

// The second folder's example is a path of this platform: no Windows drive letter on Linux.
TEST_F(LocalBackupScreenTest, TheSecondFolderHintIsAPathOfThisPlatform)
{
    LocalBackupScreen *screen = openScreen();
    const QString hint = screen->secondaryField()->editor()->placeholderText();
    EXPECT_EQ(hint, LocalBackupScreen::secondFolderHint());
#ifdef Q_OS_WIN
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^e\\.g\\. [A-Z]:\\\\")).match(hint).hasMatch())
        << hint.toStdString();
#else
    EXPECT_TRUE(hint.startsWith(QStringLiteral("e.g. /"))) << hint.toStdString();
    EXPECT_FALSE(QRegularExpression(QStringLiteral("[A-Z]:\\\\")).match(hint).hasMatch()) << hint.toStdString();
#endif
}

TEST_F(LocalBackupScreenTest, ARestoreAsksFirstRunsAloneAndEndsAskingForARestart)
{
    seedLive(QStringLiteral("old"));
    const LocalBackupInfo first = backUp();
    backUp(LocalBackupKind::automatic);
    setMarker(QStringLiteral("new"));
    LocalBackupScreen *screen = openScreen();
    ASSERT_EQ(screen->rows().size(), 2);

    {
        PreAnsweredDialogs no({QVariant(false)});
        screen->rows().at(1)->restoreButton()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(no.answered(), QStringList(QStringLiteral("Restore this backup?")));
        EXPECT_FALSE(screen->restoringFolder());
    }

    // The restore's file work runs off the UI thread, so it is under way when the call returns.
    PreAnsweredDialogs answers({QVariant(true), RouteResult()});
    QCoro::Task<> restoring = screen->handleRestore(first);
    EXPECT_EQ(screen->restoringFolder(), first.folderName);
    for (BackupRow *row : screen->rows()) {
        if (row->objectName() == first.folderName)
            EXPECT_EQ(row->restoreButton(), nullptr) << "its spinner stands in place of the word";
        else
            EXPECT_FALSE(row->restoreButton()->isEnabled());
    }
    runTask(std::move(restoring));

    EXPECT_EQ(
        answers.answered(), QStringList({QStringLiteral("Restore this backup?"), QStringLiteral("Restore complete")}));
    EXPECT_FALSE(screen->restoringFolder());
    EXPECT_EQ(liveMarker(), QStringLiteral("old"));
    ASSERT_TRUE(processEventsUntil([&] { return screen->rows().size() == 3; })) << "the safety copy is listed";
    ASSERT_EQ(audit->actions.size(), 1);
    EXPECT_EQ(audit->actions[0].action, QStringLiteral("backup.restored"));
    EXPECT_EQ(audit->actions[0].description,
        QStringLiteral("Restored the backup from %1 (%2)")
            .arg(LocalBackupScreen::formatDateTime(first.createdAt), first.folderName));
    EXPECT_EQ(audit->actions[0].metadata->dump(), R"({"kind":"manual"})");
}

TEST_F(LocalBackupScreenTest, LeavingDuringABackupLetsItFinishSilently)
{
    seedLive(QStringLiteral("data"));
    LocalBackupScreen *screen = openScreen();
    QPointer<LocalBackupScreen> alive(screen);
    screen->backUpButton()->click();
    window()->navigator()->pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(processEventsUntil([&] { return !service->isBusy(); }));
    EXPECT_FALSE(alive);
    EXPECT_EQ(list().size(), 1u);
    EXPECT_EQ(message(), QString());
}

// The log keeps what was done to the lab's data even when the user left the page meanwhile.
TEST_F(LocalBackupScreenTest, ABackupOrRestoreFinishedAfterLeavingIsStillAudited)
{
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "backup");
        audit->actions.clear();
        clock.advance(std::chrono::minutes(5)); // each round's backups get folders of their own
        seedLive(QStringLiteral("data"));
        const LocalBackupInfo earlier = backUp();
        LocalBackupScreen *screen = openScreen();
        QPointer<LocalBackupScreen> alive(screen);
        PreAnsweredDialogs answers({QVariant(true)});
        // The file work runs off the UI thread: it is under way when the page goes.
        QCoro::Task<> working = restore ? screen->handleRestore(earlier) : screen->handleBackUpNow();
        window()->navigator()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(alive);
        runTask(std::move(working));
        ASSERT_TRUE(processEventsUntil([&] { return !audit->actions.isEmpty(); }));
        EXPECT_EQ(
            audit->actions[0].action, restore ? QStringLiteral("backup.restored") : QStringLiteral("backup.created"));
        EXPECT_EQ(message(), QString()) << "nothing is shown once the page is gone";
        closeWindow();
    }
}

} // namespace
} // namespace quorvel::test
