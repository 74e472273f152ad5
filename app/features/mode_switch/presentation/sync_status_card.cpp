#include "features/mode_switch/presentation/sync_status_card.h"

#include "core/async/shared_task.h"
#include "core/auth/offline_owner.h"
#include "core/di/clock_provider.h"
#include "core/sync/sync_channels.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_service.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/progress_spinner.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/auth/presentation/sync_sign_in_dialog.h"
#include "features/mode_switch/data/mode_switch_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kSpinnerSize = 16;
constexpr int kSpinnerGap = 8;

QLabel *textLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    style.applyTo(label);
    return label;
}

} // namespace

SyncStatusCard::SyncStatusCard(AppContainer &container, QWidget *parent)
    : QFrame(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("SyncStatusCard"));
    setStyleSheet(QStringLiteral("#SyncStatusCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
                      .arg(AppTheme::white.name(), AppTheme::border.name()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    column->addWidget(
        textLabel(QStringLiteral("Cloud Sync (optional)"), AppTextStyles::body().withSize(13).withWeight(600), this));
    column->addSpacing(6);
    column->addWidget(
        textLabel(QStringLiteral(
                      "When this PC happens to be online it sends Quorvel what is listed below, so patients can verify "
                      "your reports with the QR code and Quorvel can support your lab. Quorvel keeps working fully "
                      "offline either way — syncing never blocks your work and nothing is ever lost if the internet "
                      "is off."),
            AppTextStyles::caption(), this));
    column->addSpacing(12);

    m_area = new QVBoxLayout();
    m_area->setSpacing(0);
    column->addLayout(m_area);

    m_loading = new QWidget(this);
    auto *loadingRow = new QHBoxLayout(m_loading);
    loadingRow->setContentsMargins(0, 8, 0, 8);
    loadingRow->addStretch();
    loadingRow->addWidget(new ProgressSpinner(20, 2.5, AppTheme::brandBlue, m_loading));
    loadingRow->addStretch();
    m_area->addWidget(m_loading);

    m_failure = textLabel(QStringLiteral("Unable to read the sync status right now."), AppTextStyles::caption(), this);
    m_area->addWidget(m_failure);

    m_syncButton
        = new AppButton(QStringLiteral("Sync now"), AppButton::Variant::Outlined, QStringLiteral("sync"), this);
    m_spinner = new ProgressSpinner(kSpinnerSize, 2.0, AppTheme::brandBlue, m_syncButton);
    m_spinner->hide();
    m_signInButton
        = new AppButton(QStringLiteral("Sign in"), AppButton::Variant::Filled, QStringLiteral("login"), this);
    m_signInButton->setObjectName(QStringLiteral("signIn"));
    m_signInButton->setPadding(QMargins(16, 10, 24, 10)); // as tall as "Sync now" beside it
    m_signInButton->hide();
    auto *buttonRow = new QHBoxLayout();
    buttonRow->setSpacing(10);
    buttonRow->addWidget(m_syncButton);
    buttonRow->addWidget(m_signInButton);
    buttonRow->addStretch();
    column->addLayout(buttonRow);
    connect(m_syncButton, &QAbstractButton::clicked, this,
        [this] { fireAndForget(syncNow(), QStringLiteral("SyncStatusCard: Sync now")); });
    connect(m_signInButton, &QAbstractButton::clicked, this,
        [this] { fireAndForget(signIn(), QStringLiteral("SyncStatusCard: Sign in")); });

    m_watch
        = std::make_unique<ProviderWatch<SyncStatusState>>(container, syncStatusProvider, [this] { attachStatus(); });
    attachStatus();
}

SyncStatusCard::~SyncStatusCard()
{
    disconnect(m_stateConnection);
}

void SyncStatusCard::attachStatus()
{
    disconnect(m_stateConnection);
    m_state = m_watch->get();
    m_stateConnection = connect(m_state.get(), &StateNotifier::changed, this, &SyncStatusCard::refresh);
    refresh();
}

void SyncStatusCard::invalidateStatus()
{
    // Dropping the value makes the watch read it again (and reattach).
    m_container.invalidate(syncStatusProvider);
}

void SyncStatusCard::refresh()
{
    const AsyncValue<SyncStatus> &value = m_state->state();
    const bool failed = value.hasError();
    const SyncStatus *status = failed ? nullptr : value.valueOrNull();
    m_loading->setVisible(!failed && !status);
    m_failure->setVisible(failed);
    if (m_status) {
        m_status->hide();
        m_status->deleteLater();
        m_status = nullptr;
        m_lines.clear();
        m_message = nullptr;
        m_switches.clear();
    }
    if (status)
        buildStatus(*status);
    m_syncButton->setVisible(status != nullptr);
    m_signInButton->setVisible(status && status->pausedReason == QString::fromLatin1(kSyncNeedsSignIn));
}

void SyncStatusCard::buildStatus(const SyncStatus &status)
{
    m_status = new QWidget(this);
    auto *column = new QVBoxLayout(m_status);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    const QDateTime now = m_container.read(clockProvider)->now();
    QStringList lines;
    lines << (status.lastSuccessAt ? QStringLiteral("Last synced %1.").arg(ago(*status.lastSuccessAt, now))
                                   : QStringLiteral("Not synced yet."));
    if (status.pending > 0)
        lines << QStringLiteral("%1 item(s) waiting to be sent.").arg(status.pending);
    if (status.held > 0)
        lines << QStringLiteral("%1 item(s) on hold because that kind of sharing is switched off.").arg(status.held);
    if (status.failed > 0)
        lines << QStringLiteral("%1 item(s) were refused by the server and are kept on this PC.").arg(status.failed);
    for (const QString &line : lines) {
        QLabel *label = textLabel(line, AppTextStyles::body(), m_status);
        m_lines.append(label);
        column->addWidget(label);
    }
    if (status.lastMessage) {
        const QColor color = status.pausedReason ? AppTheme::dangerRed : AppTheme::muted;
        m_message = textLabel(*status.lastMessage, AppTextStyles::caption().withColor(color), m_status);
        column->addSpacing(4);
        column->addWidget(m_message);
    }
    column->addSpacing(8);

    for (const SyncChannel &channel : SyncChannels::all()) {
        auto *row = new QHBoxLayout();
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(12);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        texts->addWidget(
            textLabel(QStringLiteral("Share: ") + channel.title, AppTextStyles::body().withWeight(500), m_status));
        texts->addWidget(textLabel(channel.description, AppTextStyles::caption(), m_status));
        row->addLayout(texts, 1);
        const bool known = std::any_of(status.channelsEnabled.begin(), status.channelsEnabled.end(),
            [&](const auto &entry) { return entry.first == channel.name; });
        auto *toggle = new AppSwitch(!known || status.isChannelEnabled(channel.name), m_status);
        toggle->setObjectName(channel.name);
        const QString name = channel.name;
        connect(toggle, &QAbstractButton::toggled, this,
            [this, name](bool on) { fireAndForget(setChannel(name, on), QStringLiteral("SyncStatusCard: switch")); });
        m_switches.append(toggle);
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        column->addLayout(row);
    }
    column->addSpacing(8);
    m_area->addWidget(m_status);
}

QStringList SyncStatusCard::statusLines() const
{
    QStringList lines;
    for (const QLabel *label : m_lines)
        lines << label->text();
    return lines;
}

QString SyncStatusCard::ago(const QDateTime &lastSuccessAt, const QDateTime &now)
{
    const qint64 seconds = lastSuccessAt.toUTC().secsTo(now.toUTC());
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    if (seconds < 86400) {
        const qint64 hours = seconds / 3600;
        return hours == 1 ? QStringLiteral("1 hour ago") : QStringLiteral("%1 hours ago").arg(hours);
    }
    const qint64 days = seconds / 86400;
    return days == 1 ? QStringLiteral("1 day ago") : QStringLiteral("%1 days ago").arg(days);
}

void SyncStatusCard::setSyncing(bool syncing)
{
    m_syncing = syncing;
    m_syncButton->setText(syncing ? QStringLiteral("Syncing…") : QStringLiteral("Sync now"));
    m_syncButton->setIconName(syncing ? QString() : QStringLiteral("sync"));
    m_syncButton->setEnabled(!syncing);
    m_signInButton->setEnabled(!syncing);
    // The spinner stands where the icon was.
    m_syncButton->setPadding(QMargins(syncing ? 16 + kSpinnerSize + kSpinnerGap : 16, 10, 24, 10));
    m_spinner->move(16, (m_syncButton->sizeHint().height() - kSpinnerSize) / 2);
    m_spinner->setVisible(syncing);
}

QCoro::Task<> SyncStatusCard::syncNow()
{
    const std::optional<OfflineOwnerRecord> record = m_container.read(offlineOwnerProvider)->record();
    if (!record)
        co_return;
    QPointer<SyncStatusCard> self(this);
    setSyncing(true);
    std::shared_ptr<SyncService> service = m_container.read(syncServiceProvider);
    try {
        QCoro::Task<SyncRunSummary> running = service->runOnce(*record, true);
        const SyncRunSummary summary = co_await std::move(running);
        if (!self)
            co_return;
        invalidateStatus();
        const bool failure = summary.outcome == SyncOutcome::paused || summary.outcome == SyncOutcome::error
            || summary.outcome == SyncOutcome::notReady;
        showSnack(summary.message, failure);
        setSyncing(false);
    } catch (...) {
        if (self)
            self->setSyncing(false);
        throw;
    }
}

QCoro::Task<> SyncStatusCard::setChannel(QString channel, bool enabled)
{
    const SyncChannel *known = SyncChannels::byName(channel);
    if (!known)
        co_return;
    const QString title = known->title;
    QPointer<SyncStatusCard> self(this);
    // The choice is recorded even when the card is gone by the time it is stored.
    AppContainer *container = &m_container;
    bool failed = false;
    try {
        QCoro::Task<> storing = SyncOutbox::setChannelEnabled(channel, enabled);
        co_await std::move(storing);
        AuditAction action;
        action.action = QStringLiteral("sync.setting_changed");
        action.entityType = QStringLiteral("sync");
        action.entityId = channel;
        action.description = (enabled ? QStringLiteral("Turned on") : QStringLiteral("Turned off"))
            + QStringLiteral(" sharing: ") + title;
        action.metadata = Json {
            {"channel", channel}, {"before", Json {{"enabled", !enabled}}}, {"after", Json {{"enabled", enabled}}}};
        container->read(logAuditActionUseCaseProvider)->record(std::move(action));
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        showSnack(QStringLiteral("Unable to save that choice right now."), true);
    invalidateStatus();
}

QCoro::Task<> SyncStatusCard::signIn()
{
    const std::optional<OfflineOwnerRecord> record = m_container.read(offlineOwnerProvider)->record();
    if (!record || m_syncing)
        co_return;
    QPointer<SyncStatusCard> self(this);
    AppContainer &container = m_container;
    QCoro::Task<std::optional<QString>> reading = ModeSwitchService::readLabEmail(record->ownerId);
    const std::optional<QString> email = co_await std::move(reading);
    if (!self)
        co_return;
    QCoro::Task<bool> asking
        = showSyncSignInDialog(this, container, email, QStringLiteral("What is waiting is sent right after."));
    const bool renewed = co_await std::move(asking);
    if (!self)
        co_return;
    if (!renewed) {
        // A failed attempt may have recorded why.
        invalidateStatus();
        co_return;
    }
    QCoro::Task<> sending = syncNow();
    co_await std::move(sending);
}

void SyncStatusCard::showSnack(const QString &text, bool failure)
{
    if (failure)
        showFailureMessage(this, text);
    else
        showSuccessMessage(this, text);
}

} // namespace quorvel
