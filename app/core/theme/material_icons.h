#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace quorvel {

// Icons are named by their Material identifiers, as the screens describe them: a name ending in
// "_rounded" is drawn from the round font, "_outlined" from the outlined font, and any other name
// from the filled font ("grid_view_rounded", "badge_outlined", "add").
class MaterialIcons
{
public:
    struct Glyph
    {
        QString family; // the icon font's family
        QString text; // the glyph's code point as text
        bool isValid() const { return !text.isEmpty(); }
    };

    // The glyph for an identifier. A name the chosen variant lacks falls back to the filled font;
    // an unknown name gives an invalid glyph (logged once) and draws nothing.
    static Glyph glyph(const QString &name);

    // The icon font at `pixelSize` (the icon's side in logical pixels).
    static QFont font(const Glyph &glyph, int pixelSize);

    // Draws the icon centred in `rect`, as large as the rect's shorter side.
    static void paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color);

    static QPixmap pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio = 1.0);
    static QIcon icon(const QString &name, const QColor &color, int size = 24);
};

} // namespace quorvel
