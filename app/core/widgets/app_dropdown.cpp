#include "core/widgets/app_dropdown.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/painting.h"

#include <QAbstractItemView>
#include <QPainter>

namespace quorvel {

namespace {
constexpr int kArrowZone = 40;
constexpr int kArrowSize = 22;
} // namespace

AppDropdown::AppDropdown(QWidget *parent)
    : QComboBox(parent)
{
    setFont(AppTextStyles::body().font());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view()->setTextElideMode(Qt::ElideRight);
}

int AppDropdown::indexOfValue(const QString &value) const
{
    return findData(value);
}

QString AppDropdown::currentValue() const
{
    return currentData().toString();
}

QSize AppDropdown::sizeHint() const
{
    const int text = fontMetrics().height() + 2;
    return QSize(200, qMax(48, text + 2 * AppTheme::inputPaddingV));
}

QSize AppDropdown::minimumSizeHint() const
{
    return QSize(2 * kArrowZone, sizeHint().height());
}

void AppDropdown::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool focused = hasFocus();
    const qreal pen = focused ? AppTheme::inputFocusedBorderWidth : AppTheme::inputBorderWidth;
    paintRoundedBox(painter, QRectF(rect()), AppTheme::inputRadius, AppTheme::lightFill,
        focused ? AppTheme::brandBlue : AppTheme::border, pen);

    const QColor fg = isEnabled() ? AppTheme::ink : AppTheme::muted;
    const QRect textBox = rect().adjusted(AppTheme::inputPaddingH, 0, -kArrowZone, 0);
    painter.setFont(font());
    painter.setPen(fg);
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
        fontMetrics().elidedText(currentText(), Qt::ElideRight, textBox.width()));
    const QRectF arrow(width() - kArrowZone + (kArrowZone - kArrowSize) / 2.0 - 4, (height() - kArrowSize) / 2.0,
        kArrowSize, kArrowSize);
    MaterialIcons::paint(
        painter, arrow, QStringLiteral("arrow_drop_down_rounded"), isEnabled() ? AppTheme::muted : AppTheme::faint);
}

} // namespace quorvel
