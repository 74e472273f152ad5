#include "core/theme/quorvel_style.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace quorvel {

QuorvelStyle::QuorvelStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{ }

int QuorvelStyle::styleHint(
    StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_ToolTip_WakeUpDelay:
        return AppTheme::tooltipWaitMs;
    case SH_ToolTipLabel_Opacity:
        return 255;
    case SH_ScrollBar_Transient:
        return 0;
    case SH_UnderlineShortcut:
        return 0;
    case SH_DialogButtonBox_ButtonsHaveIcons:
        return 0;
    case SH_LineEdit_PasswordCharacter:
        return 0x2022; // a bullet, lighter than the default black circle
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

int QuorvelStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return kCheckBoxSize;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QIcon QuorvelStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    if ((icon == SP_ArrowLeft || icon == SP_ArrowRight) && widget && widget->inherits("QCalendarWidget")) {
        return MaterialIcons::icon(
            icon == SP_ArrowLeft ? QStringLiteral("chevron_left_rounded") : QStringLiteral("chevron_right_rounded"),
            AppTheme::muted, 24);
    }
    return QProxyStyle::standardIcon(icon, option, widget);
}

void QuorvelStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    if (element != PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const bool on = option->state & (State_On | State_NoChange);
    const bool enabled = option->state & State_Enabled;
    const QRectF box = QRectF(option->rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(enabled ? AppTheme::brandBlue : AppTheme::withOpacity(AppTheme::brandBlue, 0.38));
        painter->drawRoundedRect(box, 3, 3);
        QPen tick(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(tick);
        painter->setBrush(Qt::NoBrush);
        if (option->state & State_NoChange) {
            painter->drawLine(QPointF(box.left() + box.width() * 0.25, box.center().y()),
                QPointF(box.right() - box.width() * 0.25, box.center().y()));
        } else {
            QPainterPath path;
            path.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            path.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
            painter->drawPath(path);
        }
    } else {
        painter->setPen(QPen(enabled ? AppTheme::muted : AppTheme::withOpacity(AppTheme::muted, 0.38), 2));
        painter->setBrush(Qt::white);
        painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    }
    painter->restore();
}

} // namespace quorvel
