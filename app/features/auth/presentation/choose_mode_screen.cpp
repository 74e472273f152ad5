#include "features/auth/presentation/choose_mode_screen.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/text_label.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/auth_screen.h"
#include "features/auth/presentation/offline_setup_screen.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kMaxColumnWidth = 820;
constexpr int kCompactBelow = 600;
constexpr int kSideBySideFrom = 760;

struct ModeCardSpec
{
    QString icon;
    QString title;
    QString subtitle;
    QStringList bullets;
    QString buttonLabel;
    bool outlined = false;
};

// One choice: icon tile, title, subtitle, ticked bullets and a 48-pixel button across the card.
QWidget *makeModeCard(const ModeCardSpec &spec, std::function<void()> action, QWidget *parent)
{
    auto *card = new RoundedBox(AppTheme::white, AppTheme::border, 16, parent);
    card->setObjectName(spec.title);
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(16, 24, 40, 20));
    card->setGraphicsEffect(shadow);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(
        new IconTile(spec.icon, 28, AppTheme::brandBlue, AppTheme::blueTint, 52, 14, card), 0, Qt::AlignLeft);
    column->addSpacing(16);
    column->addWidget(makeLabel(spec.title, AppTextStyles::heading(), card, true));
    column->addSpacing(6);
    column->addWidget(makeLabel(spec.subtitle, AppTextStyles::body().withColor(AppTheme::muted), card, true));
    column->addSpacing(14);
    for (const QString &bullet : spec.bullets) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new IconView(QStringLiteral("check_circle"), 16, AppTheme::successGreen, card), 0, Qt::AlignTop);
        row->addWidget(makeLabel(bullet, AppTextStyles::body(), card, true), 1);
        column->addLayout(row);
        column->addSpacing(8);
    }
    column->addStretch(1);
    column->addSpacing(12);
    auto *button = new AppButton(
        spec.buttonLabel, spec.outlined ? AppButton::Variant::Outlined : AppButton::Variant::Filled, QString(), card);
    button->setObjectName(spec.buttonLabel);
    if (spec.outlined) {
        button->setAccent(AppTheme::brandBlue);
        button->setBorderColor(AppTheme::brandBlue);
    }
    button->setFixedHeight(48);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(button, &QAbstractButton::clicked, card, std::move(action));
    column->addWidget(button);
    return card;
}

} // namespace

ChooseModeScreen::ChooseModeScreen(AppContainer &container, QString email, bool needsEmailVerification, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_email(email.trimmed())
    , m_needsEmailVerification(needsEmailVerification)
{
    setObjectName(QStringLiteral("chooseModeScreen"));
    QWidget *page = nullptr;
    m_scroll = makeAuthScrollPage(this, page);
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget(page);
    m_column->setMaximumWidth(kMaxColumnWidth);
    pageLayout->addWidget(m_column);
    m_scroll->setWidget(page);

    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setSpacing(0);
    m_titleHolder = new QWidget(m_column);
    auto *logoRow = new QVBoxLayout(m_titleHolder);
    logoRow->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->addWidget(m_titleHolder);
    m_columnLayout->addSpacing(16);
    m_title = makeLabel(QStringLiteral("Choose Your Mode"), AppTextStyles::brandTitle(), m_column);
    m_title->setAlignment(Qt::AlignHCenter);
    m_columnLayout->addWidget(m_title);
    m_columnLayout->addSpacing(8);
    QLabel *question = makeLabel(
        QStringLiteral("How would you like to use Quorvel on this PC?"), AppTextStyles::subtitle(), m_column, true);
    question->setAlignment(Qt::AlignHCenter);
    m_columnLayout->addWidget(question);
    m_columnLayout->addSpacing(24);

    if (m_needsEmailVerification) {
        auto *notice
            = new RoundedBox(AppTheme::blueTint, AppTheme::withOpacity(AppTheme::brandBlue, 0.3), 12, m_column);
        notice->setObjectName(QStringLiteral("emailNotice"));
        auto *row = new QHBoxLayout(notice);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        row->addWidget(new IconView(QStringLiteral("mark_email_unread_outlined"), 22, AppTheme::brandBlue, notice), 0,
            Qt::AlignTop);
        const QString text = m_email.isEmpty()
            ? QStringLiteral("Please confirm your email address using the link we sent you before you sign in.")
            : QStringLiteral("Please confirm %1 using the link we sent you before you sign in.").arg(m_email);
        row->addWidget(makeLabel(text, AppTextStyles::body(), notice, true), 1);
        m_notice = notice;
        m_columnLayout->addWidget(notice);
        m_columnLayout->addSpacing(20);
    }

    ModeCardSpec online;
    online.icon = QStringLiteral("cloud_done_outlined");
    online.title = QStringLiteral("Online Mode");
    online.subtitle = QStringLiteral("Your lab's data is kept securely online.");
    online.bullets
        = {QStringLiteral("Sign in with your Quorvel account"), QStringLiteral("Needs an internet connection")};
    online.buttonLabel = QStringLiteral("Continue Online");
    ModeCardSpec offline;
    offline.icon = QStringLiteral("desktop_windows_outlined");
    offline.title = QStringLiteral("Offline Mode");
    offline.subtitle = QStringLiteral("Quorvel keeps working on this PC without internet.");
    offline.bullets = {QStringLiteral("Works without internet once this PC is set up"),
        QStringLiteral("Syncs to Quorvel when internet returns")};
    offline.buttonLabel = QStringLiteral("Continue Offline");
    offline.outlined = true;
    m_onlineCard = makeModeCard(
        online, [this] { chooseOnline(); }, m_column);
    m_offlineCard = makeModeCard(
        offline, [this] { chooseOffline(); }, m_column);
    m_cards = new QBoxLayout(QBoxLayout::TopToBottom);
    m_cards->setSpacing(20);
    m_cards->addWidget(m_onlineCard, 1);
    m_cards->addWidget(m_offlineCard, 1);
    m_columnLayout->addLayout(m_cards);
    m_columnLayout->addSpacing(24);
    QLabel *caption = makeLabel(
        QStringLiteral("Both modes use the same account and the same Quorvel — your lab's data stays yours."),
        AppTextStyles::caption(), m_column, true);
    caption->setAlignment(Qt::AlignHCenter);
    m_columnLayout->addWidget(caption);
    m_columnLayout->addStretch(1);

    m_compact = true; // forces the first layout
    applyWidth(800);
}

void ChooseModeScreen::applyWidth(int width)
{
    const bool compact = width < kCompactBelow;
    const bool sideBySide = width >= kSideBySideFrom;
    if (compact != m_compact || !m_logo) {
        m_compact = compact;
        delete m_logo;
        m_logo = new AppLogo(compact ? 48 : 56, m_titleHolder);
        m_titleHolder->layout()->addWidget(m_logo);
        m_titleHolder->layout()->setAlignment(m_logo, Qt::AlignHCenter);
        AppTextStyles::brandTitle().withSize(compact ? 26 : 32).applyTo(m_title);
        const int side = compact ? 16 : 32;
        m_columnLayout->setContentsMargins(side, compact ? 24 : 40, side, compact ? 24 : 40);
    }
    if (sideBySide != m_sideBySide) {
        m_sideBySide = sideBySide;
        m_cards->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
}

void ChooseModeScreen::resizeEvent(QResizeEvent *event)
{
    applyWidth(event->size().width());
    QWidget::resizeEvent(event);
}

void ChooseModeScreen::chooseOnline()
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->push(new AuthScreen(m_container, m_email, true));
}

void ChooseModeScreen::chooseOffline()
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->push(new OfflineSetupScreen(m_container, m_email));
}

} // namespace quorvel
