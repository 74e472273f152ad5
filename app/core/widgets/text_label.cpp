#include "core/widgets/text_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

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

QString elideToLines(const QString &text, const QFont &font, int width, int maxLines)
{
    if (width <= 0 || maxLines <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    // Where each line starts; one more than allowed tells that the text goes on.
    QList<int> starts;
    while (starts.size() <= maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        starts.append(line.textStart());
    }
    layout.endLayout();
    if (starts.size() <= maxLines)
        return text;
    const int cut = starts.at(maxLines - 1);
    const QString head = text.left(cut).trimmed();
    const QString last = QFontMetricsF(font).elidedText(text.mid(cut).simplified(), Qt::ElideRight, width);
    return head.isEmpty() ? last : head + QLatin1Char('\n') + last;
}

LineClampedLabel::LineClampedLabel(const QString &text, const TextStyle &style, int maxLines, QWidget *parent)
    : QLabel(parent)
    , m_fullText(text)
    , m_maxLines(maxLines)
{
    style.applyTo(this);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMaximumHeight(int(std::ceil(QFontMetricsF(font()).lineSpacing() * maxLines)) + 2);
    clamp();
}

void LineClampedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    clamp();
}

void LineClampedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    clamp();
}

void LineClampedLabel::clamp()
{
    const QString shown = elideToLines(m_fullText, font(), contentsRect().width(), m_maxLines);
    if (shown != text())
        setText(shown);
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
