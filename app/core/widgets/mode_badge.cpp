#include "core/widgets/mode_badge.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/text_label.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorvel {

namespace {
constexpr int kIconSize = 12;
constexpr int kGap = 4;
constexpr int kPadH = 8;
constexpr int kPadV = 4;

TextStyle badgeStyle(const QColor &color)
{
    return AppTextStyles::body().withSize(10.5).withWeight(700).withColor(color);
}
} // namespace

ModeBadge::ModeBadge(bool isOffline, QWidget *parent)
    : QWidget(parent)
    , m_offline(isOffline)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ModeBadge::setOffline(bool isOffline)
{
    if (isOffline == m_offline)
        return;
    m_offline = isOffline;
    updateGeometry();
    update();
}

QString ModeBadge::text() const
{
    return m_offline ? QStringLiteral("Offline Mode") : QStringLiteral("Online Mode");
}

QColor ModeBadge::color() const
{
    return m_offline ? AppTheme::warningAmber : AppTheme::brandBlue;
}

QSize ModeBadge::sizeHint() const
{
    const TextStyle style = badgeStyle(color());
    const int textWidth = int(std::ceil(styledTextWidth(text(), style)));
    const int height = qMax(kIconSize, int(std::ceil(styledLineHeight(style)))) + 2 * kPadV;
    return QSize(kPadH + kIconSize + kGap + textWidth + kPadH, height);
}

void ModeBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor c = color();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath pill;
    pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(pill, AppTheme::withOpacity(c, 0.10));
    painter.setPen(QPen(AppTheme::withOpacity(c, 0.40), 1.0));
    painter.drawPath(pill);
    const QString icon = m_offline ? QStringLiteral("computer_rounded") : QStringLiteral("cloud_rounded");
    MaterialIcons::paint(painter, QRectF(kPadH, (height() - kIconSize) / 2.0, kIconSize, kIconSize), icon, c);
    drawStyledText(painter, QRectF(kPadH + kIconSize + kGap, 0, width() - kPadH - kIconSize - kGap, height()),
        Qt::AlignLeft | Qt::AlignVCenter, text(), badgeStyle(c));
}

} // namespace quorvel
