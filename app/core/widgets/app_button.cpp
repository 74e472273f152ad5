#include "core/widgets/app_button.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/animations.h"
#include "core/widgets/painting.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

namespace {
constexpr int kIconGap = 8;
}

AppButton::AppButton(const QString &label, Variant variant, const QString &iconName, QWidget *parent)
    : OverlayButton(parent)
    , m_variant(variant)
    , m_iconName(iconName)
    , m_accent(AppTheme::brandBlue)
    , m_borderColor(AppTheme::border)
{
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    switch (variant) {
    case Variant::Filled:
        setFont(AppTextStyles::buttonText().font());
        m_padding = QMargins(iconName.isEmpty() ? 24 : 16, 16, 24, 16);
        break;
    case Variant::Outlined:
        setFont(AppTextStyles::body().withWeight(500).font());
        m_padding = QMargins(iconName.isEmpty() ? 24 : 16, 10, 24, 10);
        break;
    case Variant::Text:
        setFont(AppTextStyles::body().withWeight(500).font());
        m_padding = QMargins(12, 10, iconName.isEmpty() ? 12 : 16, 10);
        break;
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppButton::setIconName(const QString &name)
{
    m_iconName = name;
    updateGeometry();
    update();
}

void AppButton::setAccent(const QColor &color)
{
    m_accent = color;
    update();
}

void AppButton::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void AppButton::setPadding(const QMargins &padding)
{
    m_padding = padding;
    updateGeometry();
}

void AppButton::setIconSize(int size)
{
    m_iconSize = size;
    updateGeometry();
}

void AppButton::setLabelWeight(int weight)
{
    QFont f = font();
    f.setWeight(QFont::Weight(weight));
    setFont(f);
    updateGeometry();
}

void AppButton::setWordWrap(bool wrap)
{
    m_wordWrap = wrap;
    setSizePolicy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

int AppButton::iconWidth() const
{
    if (m_iconName.isEmpty())
        return 0;
    return m_iconSize + (text().isEmpty() ? 0 : kIconGap);
}

QSize AppButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(text()) + m_padding.left() + m_padding.right() + iconWidth();
    const int content = qMax(metrics.height(), m_iconName.isEmpty() ? 0 : m_iconSize);
    return QSize(width, qMax(40, content + m_padding.top() + m_padding.bottom()));
}

QSize AppButton::minimumSizeHint() const
{
    if (!m_wordWrap)
        return sizeHint();
    // As narrow as its longest word.
    const QFontMetrics metrics(font());
    int word = 0;
    for (const QString &part : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        word = qMax(word, metrics.horizontalAdvance(part));
    return QSize(word + m_padding.left() + m_padding.right() + iconWidth(), sizeHint().height());
}

int AppButton::heightForWidth(int width) const
{
    const QRect box = labelBox(width);
    const int lines
        = QFontMetrics(font()).boundingRect(QRect(0, 0, box.width(), 100000), labelFlags(), text()).height();
    const int content = qMax(lines, m_iconName.isEmpty() ? 0 : m_iconSize);
    return qMax(40, content + m_padding.top() + m_padding.bottom());
}

QRect AppButton::labelBox(int width) const
{
    const QFontMetrics metrics(font());
    const int available = width - m_padding.left() - m_padding.right() - iconWidth();
    const int textWidth = qMin(metrics.horizontalAdvance(text()), qMax(1, available));
    // Content is centred; when the button is wider than asked for it stays in the middle.
    const int x = m_padding.left() + iconWidth() + qMax(0, (available - textWidth) / 2);
    return QRect(x, 0, textWidth + 1, 0);
}

int AppButton::labelFlags() const
{
    return m_wordWrap ? int(Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap)
                      : int(Qt::AlignLeft | Qt::AlignVCenter);
}

qreal AppButton::radius() const
{
    switch (m_variant) {
    case Variant::Filled:
        return AppTheme::filledButtonRadius;
    case Variant::Outlined:
        return AppTheme::outlinedButtonRadius;
    case Variant::Text:
        // A pill on one line; a label over several lines keeps the one-line rounding.
        return qMin(height(), 40) / 2.0;
    }
    return 0;
}

QColor AppButton::foreground() const
{
    if (m_variant == Variant::Filled)
        return AppTheme::white;
    return isEnabled() ? m_accent : AppTheme::faint;
}

qreal AppButton::overlayTarget() const
{
    if (!isEnabled())
        return 0;
    const bool filled = m_variant == Variant::Filled;
    if (isDown())
        return filled ? AppTheme::pressedOverlay : 0.10;
    if (isHovered())
        return filled ? AppTheme::hoveredOverlay : 0.08;
    return 0;
}

void AppButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_variant == Variant::Filled)
        paintRoundedBox(painter, rect(), radius(), isEnabled() ? m_accent : AppTheme::withOpacity(m_accent, 0.6));
    if (overlay() > 0) {
        const QColor tint = m_variant == Variant::Filled ? AppTheme::white : m_accent;
        paintRoundedBox(painter, rect(), radius(), AppTheme::withOpacity(tint, overlay()));
    }
    if (m_variant == Variant::Outlined)
        paintRoundedBox(painter, rect(), radius(), QColor(), m_borderColor);

    const QFontMetrics metrics(font());
    const QColor fg = foreground();
    QRect box = labelBox(width());
    box.setHeight(height());
    if (!m_iconName.isEmpty()) {
        const QRectF icon(box.x() - iconWidth(), (height() - m_iconSize) / 2.0, m_iconSize, m_iconSize);
        MaterialIcons::paint(painter, icon, m_iconName, fg);
    }
    painter.setFont(font());
    painter.setPen(fg);
    if (m_wordWrap) {
        painter.drawText(box, labelFlags(), text());
        return;
    }
    // The label runs to the padding and is cut with an ellipsis there.
    box.setRight(width() - m_padding.right());
    painter.drawText(box, labelFlags(), metrics.elidedText(text(), Qt::ElideRight, box.width()));
}

AppIconButton::AppIconButton(
    const QString &iconName, const QColor &color, const QString &tooltip, QWidget *parent, int iconSize)
    : QAbstractButton(parent)
    , m_iconName(iconName)
    , m_color(color)
    , m_iconSize(iconSize)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(40, 40);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void AppIconButton::setIconName(const QString &name)
{
    m_iconName = name;
    update();
}

void AppIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = isEnabled() ? m_color : AppTheme::faint;
    if (isEnabled() && (underMouse() || isDown())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::withOpacity(color, isDown() ? 0.12 : 0.08));
        painter.drawEllipse(QRectF(rect()));
    }
    const qreal offset = (40 - m_iconSize) / 2.0;
    MaterialIcons::paint(painter, QRectF(offset, offset, m_iconSize, m_iconSize), m_iconName, color);
}

} // namespace quorvel
