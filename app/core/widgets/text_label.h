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

// The text as it wraps at `width` in `font`, held to `maxLines` lines: when more would follow,
// the last line is cut with an ellipsis. The lines are joined with line breaks where the text was
// cut; text that fits (or a width not known yet) comes back unchanged.
QString elideToLines(const QString &text, const QFont &font, int width, int maxLines);

// A wrapping label of at most `maxLines` lines whose last line ends with "…" when the text needs
// more; it cuts again at every change of width.
class LineClampedLabel : public QLabel
{
    Q_OBJECT
public:
    LineClampedLabel(const QString &text, const TextStyle &style, int maxLines, QWidget *parent = nullptr);

    QString fullText() const { return m_fullText; }
    void setFullText(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void clamp();

    QString m_fullText;
    int m_maxLines;
};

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
