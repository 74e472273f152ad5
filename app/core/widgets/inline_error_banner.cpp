#include "core/widgets/inline_error_banner.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/animations.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

namespace {
constexpr int kPadding = 12;
constexpr int kIconSize = 18;
constexpr int kGap = 8;
constexpr int kAnimationMs = 200;
} // namespace

InlineErrorBanner::InlineErrorBanner(QWidget *parent, int bottomSpacing)
    : QWidget(parent)
    , m_bottomSpacing(bottomSpacing)
{
    setFont(AppTextStyles::caption().font());
    // Preferred, not Fixed: a fixed policy would cap the height at sizeHint(), taken at another width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void InlineErrorBanner::setMessage(const std::optional<QString> &message)
{
    const std::optional<QString> next = message && !message->isEmpty() ? message : std::nullopt;
    if (next == m_message)
        return;
    m_fromHeight = height();
    if (!isVisible() || width() == 0)
        m_fromHeight = m_message ? targetHeight(width()) : 0;
    m_message = next;
    if (next)
        m_shown = *next;
    if (m_animation)
        m_animation->stop();
    m_progress = 0;
    m_animation = animateValue(
        this, 0.0, 1.0, kAnimationMs,
        [this](qreal t) {
            m_progress = Curves::easeOut().valueForProgress(t);
            updateGeometry();
            update();
        },
        [this] {
            if (!m_message)
                m_shown.clear();
            updateGeometry();
            update();
        });
}

void InlineErrorBanner::setIconName(const QString &name)
{
    m_icon = name;
    update();
}

void InlineErrorBanner::setBottomSpacing(int spacing)
{
    m_bottomSpacing = spacing;
    updateGeometry();
}

int InlineErrorBanner::boxHeight(const QString &text, int width) const
{
    const int textWidth = qMax(1, width - 2 * kPadding - kIconSize - kGap);
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, text);
    return qMax(kIconSize, bounds.height()) + 2 * kPadding;
}

int InlineErrorBanner::targetHeight(int width) const
{
    return m_message ? boxHeight(*m_message, width) + m_bottomSpacing : 0;
}

int InlineErrorBanner::heightForMessage(const QString &message, int width) const
{
    return message.isEmpty() ? 0 : boxHeight(message, width) + m_bottomSpacing;
}

int InlineErrorBanner::heightForWidth(int width) const
{
    const qreal target = targetHeight(width);
    return qRound(m_fromHeight + (target - m_fromHeight) * m_progress);
}

QSize InlineErrorBanner::sizeHint() const
{
    const int w = width() > 0 ? width() : 360;
    return QSize(w, heightForWidth(w));
}

QSize InlineErrorBanner::minimumSizeHint() const
{
    return QSize(0, 0);
}

void InlineErrorBanner::paintEvent(QPaintEvent *)
{
    if (m_shown.isEmpty() || height() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Anchored at the top: the box keeps its full height and the widget's edge cuts it.
    const int h = boxHeight(m_shown, width());
    const QRectF box = QRectF(0, 0, width(), h).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    painter.fillPath(path, AppTheme::withOpacity(AppTheme::dangerRed, 0.08));
    painter.setPen(QPen(AppTheme::withOpacity(AppTheme::dangerRed, 0.25), 1.0));
    painter.drawPath(path);

    const int textWidth = qMax(1, width() - 2 * kPadding - kIconSize - kGap);
    const QRect textRect = fontMetrics().boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, m_shown);
    const int contentHeight = qMax(kIconSize, textRect.height());
    const int top = kPadding;
    MaterialIcons::paint(painter, QRectF(kPadding, top + (contentHeight - kIconSize) / 2.0, kIconSize, kIconSize),
        m_icon, AppTheme::dangerRed);
    painter.setFont(font());
    painter.setPen(AppTheme::dangerRed);
    painter.drawText(
        QRect(kPadding + kIconSize + kGap, top + (contentHeight - textRect.height()) / 2, textWidth, textRect.height()),
        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_shown);
}

InlineErrorBannerSlot::InlineErrorBannerSlot(InlineErrorBanner *banner, QStringList texts, QWidget *parent)
    : QWidget(parent)
    , m_banner(banner)
    , m_texts(std::move(texts))
{
    // No layout of its own: a layout's height would stand in for the one kept here.
    banner->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int InlineErrorBannerSlot::heightForWidth(int width) const
{
    int reserved = m_banner->heightForWidth(width);
    for (const QString &text : m_texts)
        reserved = qMax(reserved, m_banner->heightForMessage(text, width));
    return reserved;
}

QSize InlineErrorBannerSlot::sizeHint() const
{
    const int w = width() > 0 ? width() : m_banner->sizeHint().width();
    return QSize(w, heightForWidth(w));
}

bool InlineErrorBannerSlot::event(QEvent *event)
{
    // The banner asks for another height while it opens and closes: it grows inside the room
    // kept for it.
    if (event->type() == QEvent::LayoutRequest)
        placeBanner();
    return QWidget::event(event);
}

void InlineErrorBannerSlot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBanner();
}

void InlineErrorBannerSlot::placeBanner()
{
    m_banner->setGeometry(0, 0, width(), m_banner->heightForWidth(width()));
}

} // namespace quorvel
