#include "core/theme/app_text_styles.h"

#include "core/theme/app_fonts.h"
#include "core/theme/app_theme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace quorvel {

QFont fontAtPixels(qreal pixels, int weight, const QString &family)
{
    AppFonts::ensureLoaded();
    if (family.isEmpty())
        AppFonts::ensureWeight(weight);
    QFont font(family.isEmpty() ? AppFonts::montserrat() : family);
    if (std::abs(pixels - std::round(pixels)) < 0.01) {
        font.setPixelSize(int(std::round(pixels)));
    } else {
        // QFont keeps whole pixel sizes only; a point size at the screen's logical resolution
        // gives the fractional pixel size exactly.
        const QScreen *screen = QGuiApplication::primaryScreen();
        const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        font.setPointSizeF(pixels * 72.0 / (dpi > 0 ? dpi : 96.0));
    }
    font.setWeight(QFont::Weight(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont TextStyle::font() const
{
    QFont f = fontAtPixels(size, weight);
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

void TextStyle::applyTo(QWidget *widget) const
{
    widget->setFont(font());
    QPalette palette = widget->palette();
    // Text keeps its colour in a disabled container; inputs grey their own text.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
        palette.setColor(group, QPalette::ButtonText, color);
    }
    widget->setPalette(palette);
}

QString TextStyle::css() const
{
    QString out = QStringLiteral("font-family: \"%1\"; font-size: %2px; font-weight: %3; color: %4;")
                      .arg(AppFonts::montserrat())
                      .arg(size)
                      .arg(weight)
                      .arg(color.name(QColor::HexArgb));
    if (letterSpacing != 0)
        out += QStringLiteral(" letter-spacing: %1px;").arg(letterSpacing);
    return out;
}

TextStyle AppTextStyles::base()
{
    return TextStyle {14, 400, AppTheme::ink, 0};
}

TextStyle AppTextStyles::body()
{
    return base().withSize(14).withWeight(400);
}

TextStyle AppTextStyles::heading()
{
    return base().withSize(20).withWeight(700);
}

TextStyle AppTextStyles::subtitle()
{
    return base().withSize(15).withWeight(400).withColor(AppTheme::muted);
}

TextStyle AppTextStyles::brandTitle()
{
    return base().withSize(32).withWeight(700).withLetterSpacing(-0.5);
}

TextStyle AppTextStyles::caption()
{
    return base().withSize(13).withWeight(400).withColor(AppTheme::muted);
}

TextStyle AppTextStyles::fieldLabel()
{
    return base().withSize(13).withWeight(600);
}

TextStyle AppTextStyles::link()
{
    return base().withSize(13).withWeight(600).withColor(AppTheme::brandBlue);
}

TextStyle AppTextStyles::errorText()
{
    return base().withSize(12).withWeight(400).withColor(AppTheme::dangerRed);
}

TextStyle AppTextStyles::buttonText()
{
    return base().withSize(15).withWeight(600).withColor(AppTheme::white);
}

TextStyle AppTextStyles::tabLabel()
{
    return base().withSize(14).withWeight(500);
}

} // namespace quorvel
