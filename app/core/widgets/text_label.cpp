#include "core/widgets/text_label.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quorvel {

namespace {

// The smallest whole factor that makes the style's size a whole number of pixels.
int scaleFor(const TextStyle &style)
{
    for (int k : {1, 2, 4}) {
        const qreal scaled = style.size * k;
        if (std::abs(scaled - std::round(scaled)) < 0.01)
            return k;
    }
    return 4;
}

QFont scaledFont(const TextStyle &style, int k)
{
    return style.withSize(std::round(style.size * k)).withLetterSpacing(style.letterSpacing * k).font();
}

} // namespace

qreal styledTextWidth(const QString &text, const TextStyle &style)
{
    const int k = scaleFor(style);
    return QFontMetricsF(scaledFont(style, k)).horizontalAdvance(text) / k;
}

qreal styledLineHeight(const TextStyle &style)
{
    const int k = scaleFor(style);
    return QFontMetricsF(scaledFont(style, k)).height() / k;
}

QString elideStyledText(const QString &text, const TextStyle &style, qreal width)
{
    const int k = scaleFor(style);
    return QFontMetricsF(scaledFont(style, k)).elidedText(text, Qt::ElideRight, width * k);
}

void drawStyledText(QPainter &painter, const QRectF &rect, int flags, const QString &text, const TextStyle &style)
{
    const int k = scaleFor(style);
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(scaledFont(style, k));
    painter.setPen(style.color);
    painter.scale(1.0 / k, 1.0 / k);
    painter.drawText(QRectF(rect.x() * k, rect.y() * k, rect.width() * k, rect.height() * k), flags, text);
    painter.restore();
}

QLabel *makeLabel(const QString &text, const TextStyle &style, QWidget *parent, bool wrap)
{
    auto *label = new QLabel(text, parent);
    style.applyTo(label);
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    return label;
}

ElidedLabel::ElidedLabel(const QString &text, const TextStyle &style, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_style(style)
{
    setFont(style.font());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void ElidedLabel::setStyle(const TextStyle &style)
{
    m_style = style;
    setFont(style.font());
    updateGeometry();
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QString ElidedLabel::displayedText() const
{
    return elideStyledText(m_text, m_style, width());
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(int(std::ceil(styledTextWidth(m_text, m_style))) + 1, int(std::ceil(styledLineHeight(m_style))));
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawStyledText(painter, rect(), int(m_alignment), displayedText(), m_style);
}

} // namespace quorvel
