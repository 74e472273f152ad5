#pragma once

#include "core/theme/app_text_styles.h"

#include <QLabel>
#include <QWidget>

class QPainter;

namespace quorvel {

// Text at a style's exact size. Font engines take whole pixel sizes, so a fractional size (10.5)
// is drawn from a font two or four times as large at that fraction of the scale.
qreal styledTextWidth(const QString &text, const TextStyle &style);
qreal styledLineHeight(const TextStyle &style);
QString elideStyledText(const QString &text, const TextStyle &style, qreal width);
void drawStyledText(QPainter &painter, const QRectF &rect, int flags, const QString &text, const TextStyle &style);

// A plain label in a text style; `wrap` lets it break over lines.
QLabel *makeLabel(const QString &text, const TextStyle &style, QWidget *parent = nullptr, bool wrap = false);

// One line of text in a style, cut with an ellipsis when it does not fit. It asks for its full
// width but accepts any smaller one.
class ElidedLabel : public QWidget
{
    Q_OBJECT
public:
    ElidedLabel(const QString &text, const TextStyle &style, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setStyle(const TextStyle &style);
    void setAlignment(Qt::Alignment alignment);
    // The text as drawn at the current width (with the ellipsis when cut).
    QString displayedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    TextStyle m_style;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace quorvel
