#include "core/theme/quorvel_style.h"

#include "core/theme/app_theme.h"

#include <QStyleFactory>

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

} // namespace quorvel
