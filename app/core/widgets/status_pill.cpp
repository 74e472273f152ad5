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

TextStyle pillStyle()
{
    return AppTextStyles::caption().withSize(12).withWeight(600);
}
} // namespace

QSize StatusPillLook::sizeFor(const QString &text)
{
    const QFontMetrics metrics(pillStyle().font());
    return QSize(metrics.horizontalAdvance(text) + 2 * kPadH, metrics.height() + 2 * kPadV);
}

QRectF StatusPillLook::paint(QPainter &painter, const QPointF &topLeft) const
{
    const QRectF box(topLeft, sizeFor(text));
    paintRoundedBox(painter, box, box.height() / 2, AppTheme::withOpacity(color, 0.12));
    painter.save();
    painter.setFont(pillStyle().font());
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
