#include "core/widgets/status_pill.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/painting.h"

#include <QFontMetrics>
#include <QPainter>

namespace quorvel {

namespace {
constexpr int kPadH = 10;
constexpr int kPadV = 4;

TextStyle pillStyle(qreal size = 12, int weight = 600)
{
    return AppTextStyles::caption().withSize(size).withWeight(weight);
}
} // namespace

QSize StatusPillLook::sizeFor(const QString &text)
{
    const QFontMetrics metrics(pillStyle().font());
    return QSize(metrics.horizontalAdvance(text) + 2 * kPadH, metrics.height() + 2 * kPadV);
}

QSize StatusPillLook::size() const
{
    const QFontMetrics metrics(pillStyle(textSize, weight).font());
    return QSize(metrics.horizontalAdvance(text) + 2 * paddingH, metrics.height() + 2 * paddingV);
}

QRectF StatusPillLook::paint(QPainter &painter, const QPointF &topLeft) const
{
    const QRectF box(topLeft, size());
    paintRoundedBox(painter, box, box.height() / 2, AppTheme::withOpacity(color, tint));
    painter.save();
    painter.setFont(pillStyle(textSize, weight).font());
    painter.setPen(color);
    painter.drawText(box, Qt::AlignCenter, text);
    painter.restore();
    return box;
}

StatusPill::StatusPill(StatusPillLook look, QWidget *parent)
    : QWidget(parent)
    , m_look(std::move(look))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusPill::setLook(StatusPillLook look)
{
    m_look = std::move(look);
    updateGeometry();
    update();
}

void StatusPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_look.paint(painter, QPointF(0, 0));
}

} // namespace quorvel
