#include "features/auth/presentation/auth_screen.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/text_label.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/login_form.h"
#include "features/auth/presentation/offline_setup_screen.h"
#include "features/auth/presentation/sign_up_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kTabHeight = 42;
constexpr int kStripPadding = 4;
constexpr int kCardResizeMs = 220;
const QStringList kTabLabels = {QStringLiteral("Login"), QStringLiteral("Sign Up")};
} // namespace

// ---- tab bar -----------------------------------------------------------------------------------

AuthTabBar::AuthTabBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("authTabBar"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AuthTabBar::setCurrentIndex(int index)
{
    if (index == m_index || index < 0 || index > 1)
        return;
    m_index = index;
    update();
    Q_EMIT currentChanged(index);
}

QRect AuthTabBar::tabRect(int index) const
{
    const int inner = width() - 2 * kStripPadding;
    const int half = inner / 2;
    return QRect(kStripPadding + index * half, kStripPadding, index == 0 ? half : inner - half, kTabHeight);
}

QSize AuthTabBar::sizeHint() const
{
    return {280, kTabHeight + 2 * kStripPadding};
}

QSize AuthTabBar::minimumSizeHint() const
{
    return {160, kTabHeight + 2 * kStripPadding};
}

void AuthTabBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, QRectF(rect()), 14, AppTheme::lightFill);
    for (int i = 0; i < 2; ++i) {
        const QRect r = tabRect(i);
        const bool selected = i == m_index;
        if (selected)
            paintRoundedBox(painter, QRectF(r), 11, AppTheme::brandBlue);
        const TextStyle style = AppTextStyles::tabLabel()
                                    .withWeight(selected ? 600 : 500)
                                    .withColor(selected ? AppTheme::white : AppTheme::muted);
        drawStyledText(painter, QRectF(r), Qt::AlignCenter, kTabLabels[i], style);
    }
}

void AuthTabBar::mousePressEvent(QMouseEvent *event)
{
    if (!isEnabled() || event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < 2; ++i) {
        if (tabRect(i).contains(event->position().toPoint()))
            setCurrentIndex(i);
    }
}

// ---- screen ------------------------------------------------------------------------------------

AuthScreen::AuthScreen(AppContainer &container, const QString &initialEmail, bool fromModeChoice, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_initialEmail(initialEmail)
{
    setObjectName(QStringLiteral("authScreen"));
    QWidget *page = nullptr;
    m_scroll = makeAuthScrollPage(this, page);
    // The column takes the full width up to its maximum, centred; the page's margins lie around it.
    m_pageLayout = new QVBoxLayout(page);
    m_pageLayout->setSpacing(0);
    m_pageLayout->addStretch(1);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget(page);
    m_column->setObjectName(QStringLiteral("authColumn"));
    m_column->setMaximumWidth(kMaxColumnWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_column);
    m_pageLayout->addLayout(row);
    m_pageLayout->addStretch(1);
    m_scroll->setWidget(page);

    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(0);

    // The brand header.
    m_logoHolder = new QWidget(m_column);
    auto *logoLayout = new QVBoxLayout(m_logoHolder);
    logoLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->addWidget(m_logoHolder);
    m_columnLayout->addSpacing(16);
    m_title = makeLabel(QStringLiteral("Quorvel"), AppTextStyles::brandTitle(), m_column);
    m_title->setAlignment(Qt::AlignHCenter);
    m_columnLayout->addWidget(m_title);
    m_columnLayout->addSpacing(6);
    QLabel *line = makeLabel(
        QStringLiteral("Smart Laboratory Management System"), AppTextStyles::caption().withSize(14), m_column, true);
    line->setAlignment(Qt::AlignHCenter);
    m_columnLayout->addWidget(line);
    m_columnLayout->addSpacing(28);

    // The card.
    m_card = new RoundedBox(AppTheme::white, AppTheme::border, 20, m_column);
    m_card->setObjectName(QStringLiteral("authCard"));
    m_cardLayout = new QVBoxLayout(m_card);
    m_cardLayout->setSpacing(24);
    m_tabs = new AuthTabBar(m_card);
    m_cardLayout->addWidget(m_tabs);
    m_columnLayout->addWidget(m_card);
    connect(m_tabs, &AuthTabBar::currentChanged, this, [this](int index) {
        const int before = m_card->height();
        delete m_form;
        if (index == 0)
            m_form = new LoginForm(m_container, m_initialEmail, m_card);
        else
            m_form = new SignUpForm(m_container, m_card);
        m_cardLayout->addWidget(m_form);
        animateCardHeight(before);
    });
    m_form = new LoginForm(m_container, m_initialEmail, m_card);
    m_cardLayout->addWidget(m_form);

    // Under the card: the way back to the mode choice, or into the offline set-up.
    m_columnLayout->addSpacing(16);
    if (fromModeChoice) {
        m_back = new AppButton(QStringLiteral("Back to Choose Your Mode"), AppButton::Variant::Text,
            QStringLiteral("arrow_back_ios_new"), m_column);
        m_back->setObjectName(QStringLiteral("backToChooseMode"));
        m_back->setIconSize(14);
        m_back->setAccent(AppTheme::brandBlue);
        connect(m_back, &QAbstractButton::clicked, this, [this] {
            if (Navigator *navigator = Navigator::of(this))
                navigator->popRoute(this);
        });
        m_columnLayout->addWidget(m_back, 0, Qt::AlignHCenter);
    } else {
        m_offlineLink = new AppButton(QStringLiteral("Lab works offline? Set up this PC for Offline Mode"),
            AppButton::Variant::Text, QString(), m_column);
        m_offlineLink->setObjectName(QStringLiteral("offlineSetupLink"));
        m_offlineLink->setAccent(AppTheme::muted);
        m_offlineLink->setLabelWeight(500);
        // The longest line under the card: it breaks rather than widen the narrowest window.
        m_offlineLink->setWordWrap(true);
        connect(m_offlineLink, &QAbstractButton::clicked, this, [this] {
            if (Navigator *navigator = Navigator::of(this))
                navigator->push(new OfflineSetupScreen(m_container));
        });
        m_columnLayout->addWidget(m_offlineLink, 0, Qt::AlignHCenter);
    }

    applyWidth(1024);
}

LoginForm *AuthScreen::loginForm() const
{
    return qobject_cast<LoginForm *>(m_form);
}

SignUpForm *AuthScreen::signUpForm() const
{
    return qobject_cast<SignUpForm *>(m_form);
}

void AuthScreen::selectTab(int index)
{
    m_tabs->setCurrentIndex(index);
}

int AuthScreen::logoSize() const
{
    return m_logo ? m_logo->logoSize() : 0;
}

void AuthScreen::showEvent(QShowEvent *event)
{
    // "Back to Choose Your Mode" needs a screen to go back to.
    if (m_back) {
        Navigator *navigator = Navigator::of(this);
        m_back->setVisible(navigator && navigator->depth() > 1 && navigator->screens().indexOf(this) > 0);
    }
    QWidget::showEvent(event);
}

void AuthScreen::applyWidth(int width)
{
    const int band = width < kCompactBelow ? 0 : (width < kWideFrom ? 1 : 2);
    if (band == m_band)
        return;
    m_band = band;
    m_compact = band == 0;
    delete m_logo;
    m_logo = new AppLogo(m_compact ? 56 : 64, m_logoHolder);
    m_logoHolder->layout()->addWidget(m_logo);
    m_logoHolder->layout()->setAlignment(m_logo, Qt::AlignHCenter);
    AppTextStyles::brandTitle().withSize(m_compact ? 28 : 32).applyTo(m_title);
    const int side = band == 0 ? 16 : (band == 1 ? 24 : 40);
    m_pageLayout->setContentsMargins(side, m_compact ? 24 : 40, side, m_compact ? 24 : 40);
    const int padding = m_compact ? 18 : 28;
    m_cardLayout->setContentsMargins(padding, padding, padding, padding);
}

void AuthScreen::resizeEvent(QResizeEvent *event)
{
    applyWidth(event->size().width());
    QWidget::resizeEvent(event);
}

void AuthScreen::animateCardHeight(int from)
{
    const int to = m_card->heightForWidth(m_card->width()) > 0 ? m_card->heightForWidth(m_card->width())
                                                               : m_card->sizeHint().height();
    if (m_heightAnimation)
        m_heightAnimation->stop();
    const QEasingCurve curve = Curves::easeInOut();
    QPointer<QWidget> card(m_card);
    m_heightAnimation = animateValue(
        this, 0, 1, Animations::duration(kCardResizeMs),
        [card, from, to, curve](qreal t) {
            if (card)
                card->setFixedHeight(int(from + (to - from) * curve.valueForProgress(t)));
        },
        [card] {
            if (card) {
                card->setMinimumHeight(0);
                card->setMaximumHeight(QWIDGETSIZE_MAX);
            }
        });
}

} // namespace quorvel
