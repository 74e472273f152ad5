#include "core/widgets/app_chip.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/animations.h"
#include "core/widgets/painting.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

namespace {
constexpr int kHeight = 34;
constexpr int kPadH = 12;
constexpr int kIcon = 18;
constexpr int kGap = 6;
constexpr int kSelectionMs = 150;
} // namespace

AppChip::AppChip(const QString &label, const QString &iconName, Look look, QWidget *parent)
    : QAbstractButton(parent)
    , m_iconName(iconName)
    , m_look(look)
{
    setText(label);
    setCheckable(true);
    setFont(AppTextStyles::tabLabel().withSize(13).font());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppChip::setDeletable(bool deletable)
{
    m_deletable = deletable;
    updateGeometry();
    update();
}

QSize AppChip::sizeHint() const
{
    int width = kPadH + QFontMetrics(font()).horizontalAdvance(text()) + kPadH;
    if (!m_iconName.isEmpty())
        width += kIcon + kGap;
    if (m_deletable)
        width += kGap + kIcon;
    return QSize(width, kHeight);
}

QRectF AppChip::deleteArea() const
{
    return QRectF(width() - kPadH - kIcon, (height() - kIcon) / 2.0, kIcon, kIcon).adjusted(-4, -4, 4, 4);
}

void AppChip::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_deletable && isEnabled() && deleteArea().contains(event->position())) {
        setDown(false);
        event->accept();
        Q_EMIT deleteRequested();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void AppChip::nextCheckState()
{
    // A segment chip is chosen, not toggled: tapping the chosen one changes nothing.
    if (m_look == Look::Segment && isChecked())
        return;
    QAbstractButton::nextCheckState();
}

void AppChip::checkStateSet()
{
    animateMember(this, m_animation, m_selection, isChecked() ? 1.0 : 0.0, kSelectionMs, Curves::easeInOut(),
        [this] { update(); });
}

void AppChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    const qreal radius = m_look == Look::Segment ? box.height() / 2 : 8;
    path.addRoundedRect(box, radius, radius);

    QColor fill, border, fg;
    if (m_look == Look::Segment) {
        fill = mixColors(QColor(0, 0, 0, 0), AppTheme::brandBlue, m_selection);
        border = mixColors(QColor(0, 0, 0, 0), AppTheme::brandBlue, m_selection);
        fg = mixColors(AppTheme::muted, AppTheme::white, m_selection);
    } else {
        fill = mixColors(AppTheme::lightFill, AppTheme::blueTint, m_selection);
        border = mixColors(AppTheme::border, AppTheme::brandBlue, m_selection);
        fg = mixColors(AppTheme::ink, AppTheme::brandBlue, m_selection);
    }
    if (!isEnabled())
        fg = AppTheme::faint;
    painter.fillPath(path, fill);
    if (underMouse() && isEnabled())
        painter.fillPath(path,
            AppTheme::withOpacity(
                m_look == Look::Segment && isChecked() ? AppTheme::white : AppTheme::brandBlue, 0.06));
    painter.setPen(QPen(border, 1.0));
    painter.drawPath(path);

    qreal x = kPadH;
    if (!m_iconName.isEmpty()) {
        MaterialIcons::paint(painter, QRectF(x, (height() - kIcon) / 2.0, kIcon, kIcon), m_iconName, fg);
        x += kIcon + kGap;
    }
    painter.setFont(font());
    painter.setPen(fg);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (m_deletable) {
        MaterialIcons::paint(painter, QRectF(width() - kPadH - kIcon, (height() - kIcon) / 2.0, kIcon, kIcon),
            QStringLiteral("close_rounded"), AppTheme::muted);
    }
}

} // namespace quorvel
