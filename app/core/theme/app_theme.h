#pragma once

#include "core/theme/app_fonts.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace quorvel {

// What the one theme installs on the application: the Montserrat font, a palette from the
// colours by role and one style sheet generated from the same tokens.
struct ThemeData
{
    QFont font;
    QPalette palette;
    QString styleSheet;
    int themeAnimationMs = 0;
    int pageTransitionMs = 0;
    int tooltipWaitMs = 0;

    // Installs the style, font, palette and style sheet on the running QApplication; the style
    // sheet not while an AppTheme::Hold lasts.
    void apply() const;
};

class AppTheme
{
public:
    // Colours by role.
    static constexpr QColor brandBlue {0x1E, 0x6B, 0xF1};
    static constexpr QColor dangerRed {0xD9, 0x2D, 0x20};
    static constexpr QColor successGreen {0x12, 0xB7, 0x6A};
    static constexpr QColor warningAmber {0xF5, 0x9E, 0x0B};
    static constexpr QColor ink {0x10, 0x18, 0x28};
    static constexpr QColor muted {0x66, 0x70, 0x85};
    static constexpr QColor faint {0x98, 0xA2, 0xB3};
    static constexpr QColor border {0xE3, 0xE8, 0xEF};
    static constexpr QColor lightFill {0xF5, 0xF8, 0xFC};
    static constexpr QColor blueTint {0xEA, 0xF1, 0xFF};
    static constexpr QColor white {0xFF, 0xFF, 0xFF};
    // The modal barrier behind dialogs, sheets and the drawer (black at 54 %).
    static constexpr QColor barrier {0, 0, 0, 138};

    // Shapes, spacing and motion shared by the components.
    static constexpr int inputRadius = 12;
    static constexpr int inputPaddingH = 16;
    static constexpr int inputPaddingV = 14;
    static constexpr qreal inputBorderWidth = 1.0;
    static constexpr qreal inputFocusedBorderWidth = 1.4;
    static constexpr qreal inputErrorBorderWidth = 1.2;
    static constexpr int filledButtonRadius = 12;
    static constexpr int outlinedButtonRadius = 10;
    static constexpr int buttonStateMs = 120;
    static constexpr qreal pressedOverlay = 0.12;
    static constexpr qreal hoveredOverlay = 0.06;
    static constexpr int dialogRadius = 20;
    static constexpr int floatingMessageRadius = 10;
    static constexpr int tooltipRadius = 6;
    static constexpr int tooltipWaitMs = 400;
    static constexpr int themeAnimationMs = 200;
    // The route's standard transition time; every pushed screen uses it both ways.
    static constexpr int pageTransitionMs = 300;

    // `color` with its opacity set to `opacity` (0..1).
    static QColor withOpacity(QColor color, qreal opacity);
    // `overlay` at `opacity` painted over the opaque `base`.
    static QColor blend(const QColor &base, const QColor &overlay, qreal opacity);

    // The one theme, built anew on each call.
    static ThemeData light();

    // While a hold lasts, ThemeData::apply() leaves the style sheet out and no font is registered
    // (AppFonts::Hold); applying the theme again afterwards completes it. Start-up holds both
    // while it shows the first window, whose first frame (a blank page) needs neither.
    class Hold
    {
    public:
        Hold();
        ~Hold();

    private:
        AppFonts::Hold m_fonts; // not copyable, nor is this
    };
};

} // namespace quorvel
