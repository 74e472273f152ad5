#include "features/dashboard/presentation/mode_status_cards.h"

#include "features/mode_switch/presentation/local_backup_screen.h"

#include "core/di/clock_provider.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/errors.h"
#include "core/widgets/app_button.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/mode_badge.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/dashboard/presentation/dashboard_section.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kCardRadius = 16;
constexpr int kIconTile = 36;
constexpr int kLabelColumn = 118;
} // namespace

// ---- ModeCard -----------------------------------------------------------------------------------

ModeCard::ModeCard(const QString &icon, const QString &title, const QString &description, bool offline,
    const QList<InfoRow> &rows, QWidget *action, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
{
    setObjectName(QStringLiteral("ModeCard"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *tile = new RoundedBox(AppTheme::blueTint, QColor(), 10, this);
    tile->setFixedSize(kIconTile, kIconTile);
    auto *tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(new IconView(icon, 20, AppTheme::brandBlue, tile), 0, Qt::AlignCenter);
    header->addWidget(tile);
    header->addWidget(new ElidedLabel(title, AppTextStyles::body().withSize(15).withWeight(600), this), 1);
    header->addWidget(new ModeBadge(offline, this), 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addSpacing(10);
    column->addWidget(makeLabel(description, AppTextStyles::caption(), this, true));
    column->addSpacing(14);
    column->addWidget(makeBorderDivider(this));
    column->addSpacing(10);

    for (const InfoRow &row : rows) {
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(0);
        QLabel *label = makeLabel(row.first, AppTextStyles::caption(), this);
        label->setFixedWidth(kLabelColumn);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->addWidget(label, 0, Qt::AlignTop);
        QLabel *value = makeLabel(row.second, AppTextStyles::body().withSize(13).withWeight(600), this, true);
        value->setObjectName(row.first);
        line->addWidget(value, 1);
        column->addLayout(line);
        m_values.append({row.first, value});
    }
    if (action) {
        column->addSpacing(12);
        auto *actionRow = new QHBoxLayout;
        actionRow->addWidget(action);
        actionRow->addStretch(1);
        column->addLayout(actionRow);
    }
}

QString ModeCard::valueOf(const QString &label) const
{
    for (const auto &[name, value] : m_values)
        if (name == label)
            return value->text();
    return {};
}

void ModeCard::setValue(const QString &label, const QString &text)
{
    for (const auto &[name, value] : m_values)
        if (name == label)
            value->setText(text);
}

QStringList ModeCard::labels() const
{
    QStringList out;
    for (const auto &row : m_values)
        out.append(row.first);
    return out;
}

void ModeCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, rect(), kCardRadius, AppTheme::white, AppTheme::border);
}

// ---- OnlineModeStatusCard -----------------------------------------------------------------------

OnlineModeStatusCard::OnlineModeStatusCard(const LabProfile &profile, QWidget *parent)
    : ModeCard(QStringLiteral("cloud_done_outlined"), QStringLiteral("Cloud account"),
        QStringLiteral("Your lab data is stored securely in the cloud and follows you wherever you sign in."), false,
        {{QStringLiteral("Current mode"), QStringLiteral("Online - signed in to your cloud account")},
            {QStringLiteral("Signed in as"),
                profile.email.trimmed().isEmpty() ? QStringLiteral("Your lab account") : profile.email},
            {QStringLiteral("Data"), QStringLiteral("Cloud database - synced automatically")}},
        nullptr, parent)
{
    setObjectName(QStringLiteral("OnlineModeStatusCard"));
}

// ---- OfflineModeStatusCard ----------------------------------------------------------------------

namespace {
const QString kCloudSync = QStringLiteral("Cloud sync");

AppButton *makeBackupButton()
{
    auto *button = new AppButton(QStringLiteral("Local Backup, Restore & Sync"), AppButton::Variant::Outlined,
        QStringLiteral("backup_outlined"));
    button->setObjectName(QStringLiteral("LocalBackupButton"));
    return button;
}
} // namespace

OfflineModeStatusCard::OfflineModeStatusCard(AppContainer &container, QWidget *parent)
    : ModeCard(QStringLiteral("verified_user_outlined"), QStringLiteral("This PC"),
        QStringLiteral("Your lab data lives on this PC. No sign-in is needed and Quorvel works without internet."),
        true,
        {{QStringLiteral("Current mode"), QStringLiteral("Offline - this PC")},
            {kCloudSync, QStringLiteral("Checking...")},
            {QStringLiteral("Data"),
                QStringLiteral("Stored on this PC (local database) - back it up from Local Backup & Restore")}},
        makeBackupButton(), parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("OfflineModeStatusCard"));
    m_backup = findChild<AppButton *>(QStringLiteral("LocalBackupButton"));
    connect(m_backup, &QAbstractButton::clicked, this, [this] {
        if (Navigator *navigator = Navigator::of(this))
            navigator->push(new LocalBackupScreen(m_container));
    });
    m_watch = std::make_unique<ProviderWatch<SyncStatusState>>(container, syncStatusProvider, [this] { attach(); });
    attach();
}

OfflineModeStatusCard::~OfflineModeStatusCard()
{
    disconnect(m_connection);
}

void OfflineModeStatusCard::attach()
{
    disconnect(m_connection);
    m_status = m_watch->get();
    m_connection = connect(m_status.get(), &StateNotifier::changed, this, &OfflineModeStatusCard::refresh);
    refresh();
}

void OfflineModeStatusCard::refresh()
{
    setValue(kCloudSync, syncLine(m_status->state(), m_container.read(clockProvider)->now()));
}

QString OfflineModeStatusCard::syncLine(const AsyncValue<SyncStatus> &status, const QDateTime &now)
{
    if (status.hasError())
        return QStringLiteral("Not available right now");
    if (!status.hasValue())
        return QStringLiteral("Checking...");
    const SyncStatus &value = status.value();
    QStringList pieces;
    pieces.append(value.lastSuccessAt ? QStringLiteral("Last synced ") + ago(*value.lastSuccessAt, now)
                                      : QStringLiteral("Not synced yet"));
    if (value.pending > 0)
        pieces.append(QString::number(value.pending) + QStringLiteral(" waiting to be sent"));
    return pieces.join(QStringLiteral(" - "));
}

QString OfflineModeStatusCard::ago(const QDateTime &time, const QDateTime &now)
{
    const qint64 seconds = time.toUTC().secsTo(now.toUTC());
    if (seconds < 60)
        return QStringLiteral("just now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" min ago");
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return hours == 1 ? QStringLiteral("1 hour ago") : QString::number(hours) + QStringLiteral(" hours ago");
    const qint64 days = hours / 24;
    return days == 1 ? QStringLiteral("1 day ago") : QString::number(days) + QStringLiteral(" days ago");
}

// ---- OnlineAccountSection -----------------------------------------------------------------------

const QString OnlineAccountSection::kLoadFailed = QStringLiteral("Unable to load your account details right now.");

OnlineAccountSection::OnlineAccountSection(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("OnlineAccountSection"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_watch = std::make_unique<ProviderWatch<LabProfileState>>(container, labProfileProvider, [this] { attach(); });
    attach();
}

OnlineAccountSection::~OnlineAccountSection()
{
    disconnect(m_connection);
}

void OnlineAccountSection::attach()
{
    disconnect(m_connection);
    m_profile = m_watch->get();
    m_connection = connect(m_profile.get(), &StateNotifier::changed, this, &OnlineAccountSection::refresh);
    refresh();
}

void OnlineAccountSection::refresh()
{
    const AsyncValue<LabProfile> &state = m_profile->value();
    QWidget *next = nullptr;
    if (state.hasError()) {
        auto *card = new BorderedPanel;
        card->setObjectName(QStringLiteral("AccountError"));
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(20, 18, 20, 18);
        column->setSpacing(12);
        column->addWidget(makeLabel(
            failureMessageOr<LabProfileFailure>(state.error(), kLoadFailed), AppTextStyles::body(), card, true));
        auto *retry = new AppButton(QStringLiteral("Try again"), AppButton::Variant::Outlined, QString(), card);
        retry->setObjectName(QStringLiteral("Try again"));
        connect(retry, &QAbstractButton::clicked, this, [this] { m_profile->reload(); });
        column->addWidget(retry, 0, Qt::AlignLeft);
        next = card;
    } else if (state.hasValue()) {
        next = new OnlineModeStatusCard(state.value());
    } else {
        auto *loading = new CenteredProgress;
        loading->layout()->setContentsMargins(0, 60, 0, 60);
        loading->setObjectName(QStringLiteral("loading"));
        next = loading;
    }
    if (m_current) {
        m_current->hide();
        m_current->deleteLater();
    }
    m_current = next;
    layout()->addWidget(next);
}

} // namespace quorvel
