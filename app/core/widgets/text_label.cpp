#include "core/widgets/text_label.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quorvel {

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
    return QFontMetricsF(font()).elidedText(m_text, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))) + 1, int(std::ceil(metrics.height())));
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(m_style.color);
    painter.drawText(rect(), int(m_alignment), displayedText());
}

} // namespace quorvel
