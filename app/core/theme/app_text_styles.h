#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace quorvel {

// A text style: Montserrat at a size in logical pixels, a weight (400 regular, 500 medium, 600
// semi-bold, 700 bold), a colour and a letter spacing in pixels. Screens derive their own styles
// by copying a named one and changing what differs.
struct TextStyle
{
    qreal size = 14;
    int weight = 400;
    QColor color;
    qreal letterSpacing = 0;

    QFont font() const;
    // Font and text colour of a label (or any widget that draws with its palette's text roles).
    void applyTo(QWidget *widget) const;
    // The same style as a style-sheet declaration block body.
    QString css() const;

    TextStyle withSize(qreal value) const
    {
        TextStyle s = *this;
        s.size = value;
        return s;
    }
    TextStyle withWeight(int value) const
    {
        TextStyle s = *this;
        s.weight = value;
        return s;
    }
    TextStyle withColor(const QColor &value) const
    {
        TextStyle s = *this;
        s.color = value;
        return s;
    }
    TextStyle withLetterSpacing(qreal value) const
    {
        TextStyle s = *this;
        s.letterSpacing = value;
        return s;
    }
};

// A font of Montserrat (or another family) at a size in logical pixels; fractional sizes such as
// 10.5 are kept exact.
QFont fontAtPixels(qreal pixels, int weight = 400, const QString &family = QString());

class AppTextStyles
{
public:
    static TextStyle body(); // 14 regular, ink
    static TextStyle heading(); // 20 bold, ink
    static TextStyle subtitle(); // 15 regular, muted
    static TextStyle brandTitle(); // 32 bold, ink, letter spacing -0.5
    static TextStyle caption(); // 13 regular, muted
    static TextStyle fieldLabel(); // 13 semi-bold, ink
    static TextStyle link(); // 13 semi-bold, brand blue
    static TextStyle errorText(); // 12 regular, danger red
    static TextStyle buttonText(); // 15 semi-bold, white
    static TextStyle tabLabel(); // 14 medium, ink

private:
    // Montserrat at its default size and weight, in ink; every named style starts from it.
    static TextStyle base();
};

} // namespace quorvel
