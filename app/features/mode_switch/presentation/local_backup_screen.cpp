#include "features/mode_switch/presentation/local_backup_screen.h"

#include "features/mode_switch/presentation/sync_status_card.h"

#include "core/async/shared_task.h"
#include "core/di/lab_changes.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/json.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/audit/presentation/audit_providers.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>

namespace quorvel {

namespace {

constexpr int kPagePadding = 24;
constexpr int kCardPadding = 20;
constexpr int kCardGap = 16;

const QString kCreateFailed = QStringLiteral("Unable to create a backup right now. Please try again.");
const QString kSaveFolderFailed = QStringLiteral("Unable to save that folder right now.");
const QString kRestoreFailed = QStringLiteral("Unable to restore this backup right now. Please try again.");
const QString kListFailed = QStringLiteral("Unable to load your backups right now.");
const QString kNoBackups = QStringLiteral("No backups yet — create your first one above.");

// A white card headed by its title and caption line; the card's own controls go under them.
QVBoxLayout *addCard(QVBoxLayout *page, const QString &title, const QString &caption)
{
    auto *card = new BorderedPanel;
    card->setObjectName(title);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(0);
    column->addWidget(makeLabel(title, AppTextStyles::body().withSize(16).withWeight(600), card, true));
    column->addSpacing(4);
    column->addWidget(makeLabel(caption, AppTextStyles::caption(), card, true));
    column->addSpacing(16);
    page->addWidget(card);
    page->addSpacing(kCardGap);
    return column;
}

// The scrolling page: its column is centred and at most 640 wide, with the page padding around it.
// Side margins rather than a row with stretches keep the wrapped texts' heights exact.
class CentredPage : public QWidget
{
public:
    CentredPage() { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        const int side = qMax(kPagePadding, (event->size().width() - LocalBackupScreen::kMaxContentWidth) / 2);
        if (layout() && layout()->contentsMargins().left() != side)
            layout()->setContentsMargins(side, kPagePadding, side, kPagePadding);
        QWidget::resizeEvent(event);
    }
};

} // namespace

// ---- BackupRow ----------------------------------------------------------------------------------

BackupRow::BackupRow(
    const LocalBackupInfo &backup, bool restoring, bool enabled, std::function<void()> onRestore, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(backup.folderName);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 6, 6);
    row->setSpacing(10);
    row->addWidget(new IconView(QStringLiteral("history_rounded"), 20, AppTheme::muted, this));
    m_label = makeLabel(labelFor(backup), AppTextStyles::body().withSize(13.5), this, true);
    // The whole height of the row, which follows the wrapped label (see resizeEvent).
    m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(m_label, 1);
    if (restoring) {
        auto *spinner = new ProgressSpinner(18, 2, AppTheme::brandBlue, this);
        spinner->setObjectName(QStringLiteral("restoring"));
        row->addSpacing(20);
        row->addWidget(spinner, 0, Qt::AlignVCenter);
        row->addSpacing(22);
        row->addStrut(40);
    } else {
        m_restore = new AppButton(QStringLiteral("Restore"), AppButton::Variant::Text, QString(), this);
        m_restore->setAccent(AppTheme::brandBlue);
        m_restore->setLabelWeight(600);
        m_restore->setEnabled(enabled);
        connect(m_restore, &QAbstractButton::clicked, this, [onRestore = std::move(onRestore)] { onRestore(); });
        row->addWidget(m_restore, 0, Qt::AlignVCenter);
    }
}

QString BackupRow::labelFor(const LocalBackupInfo &backup)
{
    return LocalBackupScreen::formatDateTime(backup.createdAt) + QStringLiteral(" · ")
        + LocalBackupScreen::kindLabel(backup.kind);
}

QString BackupRow::label() const
{
    return m_label->text();
}

void BackupRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The row's height follows its label, wrapped at the width the label really has; the row is
    // not height-for-width to its parents, so this minimum is what the card makes room for.
    const QMargins margins = layout()->contentsMargins();
    // What the icon, the action and the spacing leave of the row (the label's own geometry is set
    // only after this event).
    const int action = m_restore ? m_restore->sizeHint().width() : 60;
    const int labelWidth = event->size().width() - margins.left() - margins.right() - 20 - action - 2 * 10;
    const int needed = qMax(40, m_label->heightForWidth(qMax(40, labelWidth))) + margins.top() + margins.bottom();
    if (minimumHeight() != needed)
        setMinimumHeight(needed);
    // Lay the row out at the size it now has (a change of minimum may resize it from within).
    layout()->setGeometry(rect());
}

void BackupRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, rect(), 10, AppTheme::lightFill, AppTheme::border);
}

// ---- LocalBackupScreen --------------------------------------------------------------------------

QString LocalBackupScreen::formatDateTime(const QDateTime &utc)
{
    static const char *const kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime local = utc.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1 %2, %3, %4:%5 %6")
        .arg(QLatin1String(kMonths[date.month() - 1]))
        .arg(date.day())
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(hour12)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString LocalBackupScreen::kindLabel(LocalBackupKind kind)
{
    switch (kind) {
    case LocalBackupKind::manual:
        return QStringLiteral("Manual backup");
    case LocalBackupKind::automatic:
        return QStringLiteral("Automatic backup");
    case LocalBackupKind::preRestore:
        return QStringLiteral("Safety copy before a restore");
    case LocalBackupKind::preMigration:
        return QStringLiteral("Safety copy before an update");
    case LocalBackupKind::preOnlineSwitch:
        return QStringLiteral("Copy kept when moving to Online Mode");
    }
    return QStringLiteral("Manual backup");
}

LocalBackupScreen::LocalBackupScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_service(container.read(localBackupServiceProvider))
{
    setObjectName(QStringLiteral("LocalBackupScreen"));
    setBackgroundFill(this, AppTheme::lightFill);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_appBar = new AppBar(QStringLiteral("Local Backup & Restore"), this);
    root->addWidget(m_appBar);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new CentredPage;
    setBackgroundFill(page, AppTheme::lightFill);
    QWidget *content = page;
    auto *column = new QVBoxLayout(page);
    column->setSpacing(0);

    column->addWidget(makeLabel(QStringLiteral("Local Backup & Restore"), AppTextStyles::heading(), content, true));
    column->addSpacing(8);
    column->addWidget(makeLabel(
        QStringLiteral("Everything on this device — Patients, Tests, Doctors, Technicians, Reports, Billing, Stock, "
                       "and Report Templates — lives in one local database file. Back it up regularly, and copy the "
                       "backup folder to a USB drive or your own cloud folder for extra safety; that copy is "
                       "entirely up to you — Quorvel never uploads it anywhere on its own."),
        AppTextStyles::body().withColor(AppTheme::muted), content, true));
    column->addSpacing(20);

    QVBoxLayout *create = addCard(column, QStringLiteral("Create a Backup"),
        QStringLiteral("Saves a complete copy of your current data on this device, timestamped so you can tell "
                       "backups apart later."));
    m_backUp = new PrimaryButton(QStringLiteral("Back Up Now"));
    create->addWidget(m_backUp);
    create->addSpacing(8);
    m_openFolder = new AppButton(
        QStringLiteral("Open backup folder"), AppButton::Variant::Text, QStringLiteral("folder_open_rounded"));
    m_openFolder->setAccent(AppTheme::brandBlue);
    create->addWidget(m_openFolder, 0, Qt::AlignLeft);
    create->addSpacing(8);
    create->addWidget(makeLabel(
        QStringLiteral("Quorvel also makes an automatic backup about once a day and keeps the most recent ones."),
        AppTextStyles::caption(), nullptr, true));

    QVBoxLayout *second = addCard(column, QStringLiteral("Second Backup Folder (optional)"),
        QStringLiteral("Every backup is also copied here — for example a USB drive or a synced cloud folder. Leave "
                       "empty to turn this off."));
    m_secondaryField = new InputBox;
    m_secondaryField->setObjectName(QStringLiteral("SecondaryFolderField"));
    m_secondaryField->editor()->setPlaceholderText(secondFolderHint());
    second->addWidget(m_secondaryField);
    second->addSpacing(12);
    m_saveFolder = new AppButton(QStringLiteral("Save folder"), AppButton::Variant::Outlined);
    m_saveFolder->setAccent(AppTheme::brandBlue);
    second->addWidget(m_saveFolder, 0, Qt::AlignLeft);

    m_listColumn = addCard(column, QStringLiteral("Restore a Backup"),
        QStringLiteral("Replaces all current data on this device with a previously saved backup."));
    column->addWidget(new SyncStatusCard(m_container, content));
    column->addStretch(1);
    scroll->setWidget(page);
    root->addWidget(scroll, 1);

    m_backUp->setOnPressed([this] { fireAndForget(handleBackUpNow(), QStringLiteral("LocalBackupScreen: back up")); });
    connect(m_openFolder, &QAbstractButton::clicked, this,
        [this] { fireAndForget(openBackupFolder(), QStringLiteral("LocalBackupScreen: open folder")); });
    connect(m_saveFolder, &QAbstractButton::clicked, this,
        [this] { fireAndForget(handleSaveFolder(), QStringLiteral("LocalBackupScreen: save folder")); });

    refresh();
    fireAndForget(loadSecondary(), QStringLiteral("LocalBackupScreen: second folder"));
}

void LocalBackupScreen::refresh()
{
    fireAndForget(loadList(), QStringLiteral("LocalBackupScreen: list"));
}

QCoro::Task<> LocalBackupScreen::loadList()
{
    QPointer<LocalBackupScreen> self(this);
    const quint64 generation = ++m_listGeneration;
    m_backups.reset();
    m_listFailed = false;
    rebuildList();
    std::shared_ptr<LocalBackupService> service = m_service;
    std::optional<std::vector<LocalBackupInfo>> backups;
    try {
        QCoro::Task<std::vector<LocalBackupInfo>> listing = service->listBackups();
        backups = co_await std::move(listing);
    } catch (...) {
        backups.reset();
    }
    // A later reload replaces this one.
    if (!self || generation != self->m_listGeneration)
        co_return;
    self->m_backups = std::move(backups);
    self->m_listFailed = !self->m_backups;
    self->rebuildList();
    Q_EMIT self->listLoaded();
}

QCoro::Task<> LocalBackupScreen::loadSecondary()
{
    QPointer<LocalBackupScreen> self(this);
    std::shared_ptr<LocalBackupService> service = m_service;
    QCoro::Task<std::optional<QString>> reading = service->getSecondaryDirectory();
    const std::optional<QString> path = co_await std::move(reading);
    if (self && path)
        self->m_secondaryField->editor()->setText(*path);
}

void LocalBackupScreen::rebuildList()
{
    if (m_listContent) {
        m_listColumn->removeWidget(m_listContent);
        m_listContent->hide();
        m_listContent->deleteLater();
    }
    m_listCaption = nullptr;
    m_listContent = new QWidget;
    auto *rows = new QVBoxLayout(m_listContent);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    if (!m_backups && !m_listFailed) {
        rows->addWidget(new ProgressSpinner(20, 2, AppTheme::brandBlue, m_listContent), 0, Qt::AlignLeft);
    } else if (m_listFailed || m_backups->empty()) {
        m_listCaption
            = makeLabel(m_listFailed ? kListFailed : kNoBackups, AppTextStyles::caption(), m_listContent, true);
        rows->addWidget(m_listCaption);
    } else {
        for (const LocalBackupInfo &backup : *m_backups) {
            const bool restoring = m_restoringFolder == backup.folderName;
            rows->addWidget(new BackupRow(
                backup, restoring, !m_restoringFolder,
                [this, backup] { fireAndForget(handleRestore(backup), QStringLiteral("LocalBackupScreen: restore")); },
                m_listContent));
        }
    }
    m_listColumn->addWidget(m_listContent);
}

void LocalBackupScreen::updateButtons()
{
    m_backUp->setLoading(m_backingUp);
    m_saveFolder->setEnabled(!m_savingSecondary);
}

QList<BackupRow *> LocalBackupScreen::rows() const
{
    return m_listContent ? m_listContent->findChildren<BackupRow *>(QString(), Qt::FindDirectChildrenOnly)
                         : QList<BackupRow *>();
}

QString LocalBackupScreen::listCaption() const
{
    return m_listCaption ? m_listCaption->text() : QString();
}

void LocalBackupScreen::audit(AppContainer &container, const QString &action, const QString &folderName,
    const QString &description, Json metadata)
{
    recordAudit(container,
        AuditAction {action, QStringLiteral("backup"), description, folderName, std::move(metadata), std::nullopt});
}

QCoro::Task<> LocalBackupScreen::handleBackUpNow()
{
    if (m_backingUp)
        co_return;
    QPointer<LocalBackupScreen> self(this);
    m_backingUp = true;
    updateButtons();
    std::shared_ptr<LocalBackupService> service = m_service;
    // The entry is written whether or not the page is still there when the backup ends.
    AppContainer *container = &m_container;
    std::optional<QString> failure;
    try {
        QCoro::Task<LocalBackupInfo> creating = service->createBackup(LocalBackupKind::manual);
        const LocalBackupInfo made = co_await std::move(creating);
        Json metadata = Json::object();
        metadata["kind"] = "manual";
        metadata["secondaryCopy"] = !made.warning.has_value();
        audit(*container, QStringLiteral("backup.created"), made.folderName,
            QStringLiteral("Created a backup (%1)").arg(made.folderName), std::move(metadata));
        if (self) {
            self->refresh();
            if (made.warning)
                showFailureMessage(self, *made.warning);
            else
                showSuccessMessage(self, QStringLiteral("Backup saved — %1.").arg(formatDateTime(made.createdAt)));
        }
    } catch (const LocalBackupException &e) {
        failure = e.message();
    } catch (...) {
        failure = kCreateFailed;
    }
    if (!self)
        co_return;
    if (failure)
        showFailureMessage(self, *failure);
    self->m_backingUp = false;
    self->updateButtons();
}

QCoro::Task<> LocalBackupScreen::openBackupFolder()
{
    std::shared_ptr<LocalBackupService> service = m_service;
    QPointer<LocalBackupScreen> self(this);
    QString folder;
    bool opened = false;
    try {
        folder = QDir::toNativeSeparators(service->backupsDirectory());
        QCoro::Task<bool> opening = service->openFolder(folder);
        opened = co_await std::move(opening);
    } catch (...) {
        opened = false;
    }
    // Without a file manager the user is told where the backups are, in words they can copy.
    if (!self || opened || folder.isEmpty())
        co_return;
    DialogOptions options;
    options.name = QStringLiteral("BackupFolderPath");
    QCoro::Task<RouteResult> showing = showAppDialog(self, buildFolderPathCard(folder), options);
    co_await std::move(showing);
}

DialogCard *LocalBackupScreen::buildFolderPathCard(const QString &folder)
{
    auto *card = new DialogCard(520);
    card->setObjectName(QStringLiteral("BackupFolderPath"));
    card->body()->addWidget(makeLabel(QStringLiteral("Backup folder"), AppTextStyles::heading(), card, true));
    card->body()->addSpacing(12);
    card->body()->addWidget(makeLabel(QStringLiteral("No file manager could be opened on this PC. Your backups are "
                                                     "in this folder; copy its path to open it yourself:"),
        AppTextStyles::body().withColor(AppTheme::muted), card, true));
    card->body()->addSpacing(12);
    auto *pathBox = new BorderedPanel(card);
    auto *pathLayout = new QVBoxLayout(pathBox);
    pathLayout->setContentsMargins(12, 10, 12, 10);
    QLabel *path = makeLabel(folder, AppTextStyles::body().withWeight(600), pathBox, true);
    path->setObjectName(QStringLiteral("folderPath"));
    path->setTextFormat(Qt::PlainText);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    path->setCursor(Qt::IBeamCursor);
    pathLayout->addWidget(path);
    card->body()->addWidget(pathBox);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 16, 0, 0);
    actions->addStretch(1);
    auto *copy
        = new AppButton(QStringLiteral("Copy path"), AppButton::Variant::Text, QStringLiteral("content_copy"), card);
    copy->setObjectName(QStringLiteral("copyPath"));
    copy->setAccent(AppTheme::brandBlue);
    QObject::connect(copy, &QAbstractButton::clicked, copy, [copy, folder] {
        QGuiApplication::clipboard()->setText(folder);
        copy->setText(QStringLiteral("Copied"));
    });
    actions->addWidget(copy);
    auto *ok = new AppButton(QStringLiteral("OK"), AppButton::Variant::Text, QString(), card);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setAccent(AppTheme::brandBlue);
    QObject::connect(ok, &QAbstractButton::clicked, card, [card] { card->close(std::nullopt); });
    actions->addWidget(ok);
    card->footer()->addLayout(actions);
    return card;
}

QString LocalBackupScreen::secondFolderHint()
{
#ifdef Q_OS_WIN
    return QStringLiteral("e.g. E:\\QuorvelBackups");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("e.g. /Volumes/USB/QuorvelBackups");
#else
    return QStringLiteral("e.g. /media/usb/QuorvelBackups");
#endif
}

QCoro::Task<> LocalBackupScreen::handleSaveFolder()
{
    if (m_savingSecondary)
        co_return;
    QPointer<LocalBackupScreen> self(this);
    m_savingSecondary = true;
    updateButtons();
    const QString text = m_secondaryField->editor()->text();
    std::shared_ptr<LocalBackupService> service = m_service;
    std::optional<QString> failure;
    try {
        QCoro::Task<> saving = service->setSecondaryDirectory(text);
        co_await std::move(saving);
        if (self) {
            showSuccessMessage(self,
                text.trimmed().isEmpty() ? QStringLiteral("Second backup folder cleared.")
                                         : QStringLiteral("Second backup folder saved."));
        }
    } catch (const LocalBackupException &e) {
        failure = e.message();
    } catch (...) {
        failure = kSaveFolderFailed;
    }
    if (!self)
        co_return;
    if (failure)
        showFailureMessage(self, *failure);
    self->m_savingSecondary = false;
    self->updateButtons();
}

QCoro::Task<> LocalBackupScreen::handleRestore(LocalBackupInfo backup)
{
    if (m_restoringFolder)
        co_return;
    QPointer<LocalBackupScreen> self(this);
    const QString when = formatDateTime(backup.createdAt);
    ConfirmDialogSpec spec;
    spec.title = QStringLiteral("Restore this backup?");
    spec.message = QStringLiteral("This replaces all current data on this device with the backup from %1. A safety "
                                  "copy of your current data is saved automatically first, so you can go back if "
                                  "needed.")
                       .arg(when);
    spec.confirmLabel = QStringLiteral("Restore");
    spec.destructive = true;
    QCoro::Task<std::optional<bool>> asking = showConfirmDialog(this, spec);
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self || answer != true || self->m_restoringFolder)
        co_return;

    self->m_restoringFolder = backup.folderName;
    self->rebuildList();
    std::shared_ptr<LocalBackupService> service = m_service;
    // A restore replaced all the lab's data: it is recorded whether or not the page is still there.
    AppContainer *container = &m_container;
    std::optional<QString> failure;
    try {
        QCoro::Task<LocalRestoreResult> restoring = service->restoreBackup(backup);
        const LocalRestoreResult result = co_await std::move(restoring);
        Json metadata = Json::object();
        metadata["kind"] = localBackupKindName(backup.kind);
        audit(*container, QStringLiteral("backup.restored"), backup.folderName,
            QStringLiteral("Restored the backup from %1 (%2)").arg(when, backup.folderName), std::move(metadata));
        // Every list held, and the activity log, read the restored data.
        labChanged(*container, LabChange::restore);
        if (self) {
            self->m_restoringFolder.reset();
            self->refresh();
            if (result.warning)
                showFailureMessage(self, *result.warning);
            DialogOptions options;
            options.name = QStringLiteral("Restore complete");
            options.barrierDismissible = false;
            QCoro::Task<RouteResult> done = showAppDialog(self, buildRestoreCompleteCard(), options);
            co_await std::move(done);
        }
    } catch (const LocalBackupException &e) {
        failure = e.message();
    } catch (...) {
        failure = kRestoreFailed;
    }
    if (!self)
        co_return;
    if (failure)
        showFailureMessage(self, *failure);
    if (self->m_restoringFolder) {
        self->m_restoringFolder.reset();
        self->rebuildList();
    }
}

DialogCard *LocalBackupScreen::buildRestoreCompleteCard()
{
    return buildNoticeCard(QStringLiteral("Restore complete"),
        QStringLiteral("Your data has been restored. Please close and reopen Quorvel now so every screen reloads the "
                       "restored data."));
}

} // namespace quorvel
