#pragma once

#include "core/backup/local_backup_service.h"
#include "core/di/app_container.h"
#include "core/utils/json.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppBar;
class AppButton;
class DialogCard;
class InputBox;
class PrimaryButton;

// One backup in the restore card: a history icon, its date and kind, and "Restore" (a small
// spinner while this backup is being restored).
class BackupRow : public QWidget
{
    Q_OBJECT
public:
    BackupRow(const LocalBackupInfo &backup, bool restoring, bool enabled, std::function<void()> onRestore,
        QWidget *parent = nullptr);

    static QString labelFor(const LocalBackupInfo &backup);
    QString label() const;
    AppButton *restoreButton() const { return m_restore; } // null while restoring

    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_label;
    AppButton *m_restore = nullptr;
};

// The offline-mode page on which the user backs up, chooses a second backup folder and restores.
class LocalBackupScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxContentWidth = 640;

    explicit LocalBackupScreen(AppContainer &container, QWidget *parent = nullptr);

    // "Mar 7, 2025, 9:05 AM" in local time.
    static QString formatDateTime(const QDateTime &utc);
    static QString kindLabel(LocalBackupKind kind);
    // "Restore complete", asking for a restart; only its "OK" closes it.
    static DialogCard *buildRestoreCompleteCard();
    // Where the backups are, for a PC on which no file manager could show them: the path can be
    // selected and copied.
    static DialogCard *buildFolderPathCard(const QString &folder);
    // The example in the second folder's empty field, in this platform's form of a path.
    static QString secondFolderHint();

    QCoro::Task<> handleBackUpNow();
    QCoro::Task<> handleSaveFolder();
    QCoro::Task<> handleRestore(LocalBackupInfo backup);
    QCoro::Task<> openBackupFolder();
    void refresh();

    bool isBackingUp() const { return m_backingUp; }
    bool isSavingSecondary() const { return m_savingSecondary; }
    std::optional<QString> restoringFolder() const { return m_restoringFolder; }
    bool isListLoaded() const { return m_backups.has_value() || m_listFailed; }

    PrimaryButton *backUpButton() const { return m_backUp; }
    AppButton *openFolderButton() const { return m_openFolder; }
    AppButton *saveFolderButton() const { return m_saveFolder; }
    InputBox *secondaryField() const { return m_secondaryField; }
    QList<BackupRow *> rows() const;
    QString listCaption() const; // the caption the restore card shows instead of rows, if any

Q_SIGNALS:
    void listLoaded();

private:
    QCoro::Task<> loadList();
    QCoro::Task<> loadSecondary();
    void rebuildList();
    void updateButtons();
    static void audit(AppContainer &container, const QString &action, const QString &folderName,
        const QString &description, Json metadata);

    AppContainer &m_container;
    std::shared_ptr<LocalBackupService> m_service;
    AppBar *m_appBar;
    PrimaryButton *m_backUp;
    AppButton *m_openFolder;
    InputBox *m_secondaryField;
    AppButton *m_saveFolder;
    QVBoxLayout *m_listColumn;
    QWidget *m_listContent = nullptr;
    QLabel *m_listCaption = nullptr;

    std::optional<std::vector<LocalBackupInfo>> m_backups;
    bool m_listFailed = false;
    quint64 m_listGeneration = 0;
    bool m_backingUp = false;
    std::optional<QString> m_restoringFolder;
    bool m_savingSecondary = false;
};

} // namespace quorvel
