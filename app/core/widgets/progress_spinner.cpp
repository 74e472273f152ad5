#include "core/widgets/progress_spinner.h"

#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QtMath>

namespace quorvel {

ProgressSpinner::ProgressSpinner(int size, qreal strokeWidth, const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_stroke(strokeWidth)
    , m_color(color.isValid() ? color : AppTheme::brandBlue)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ProgressSpinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void ProgressSpinner::showEvent(QShowEvent *)
{
    m_clock.start();
    if (!Animations::instant())
        m_timer.start();
}

void ProgressSpinner::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qint64 elapsed = !Animations::instant() && m_clock.isValid() ? m_clock.elapsed() : -1;
    paintSpinnerArc(painter, rect(), m_stroke, m_color, elapsed);
}

void paintSpinnerArc(QPainter &painter, const QRectF &box, qreal strokeWidth, const QColor &color, qint64 elapsedMs)
{
    // The arc's start turns steadily while its length swings between a short and a long sweep.
    qreal rotation = 0;
    qreal sweep = 270;
    if (elapsedMs >= 0) {
        const qreal t = elapsedMs / 1333.0;
        const qreal phase = t - std::floor(t);
        sweep = 20 + 250 * (0.5 - 0.5 * std::cos(phase * 2 * M_PI));
        rotation = std::fmod(t * 300.0 + phase * 180.0, 360.0);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, strokeWidth);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = strokeWidth / 2;
    const QRectF arcBox = box.adjusted(inset, inset, -inset, -inset);
    // Qt measures angles counter-clockwise from three o'clock in sixteenths of a degree.
    painter.drawArc(arcBox, int((90 - rotation) * 16), int(-sweep * 16));
    painter.restore();
}

CenteredProgress::CenteredProgress(QWidget *parent, int space)
    : QWidget(parent)
    , m_spinner(new ProgressSpinner(36, 4.0, AppTheme::brandBlue, this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, space, 0, space);
    layout->addStretch();
    layout->addWidget(m_spinner);
    layout->addStretch();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

} // namespace quorvel
