#include "core/widgets/primary_button.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

namespace {
constexpr int kHeight = 50;
constexpr int kCrossFadeMs = 160;
} // namespace

PrimaryButton::PrimaryButton(const QString &label, std::function<void()> onPressed, QWidget *parent)
    : OverlayButton(parent)
    , m_onPressed(std::move(onPressed))
{
    setText(label);
    setFont(AppTextStyles::buttonText().font());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    m_spinTimer.setInterval(16);
    connect(&m_spinTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed && !m_loading)
            m_onPressed();
    });
    refreshEnabled();
}

void PrimaryButton::setLabel(const QString &label)
{
    setText(label);
    updateGeometry();
    update();
}

void PrimaryButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
    refreshEnabled();
}

void PrimaryButton::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    refreshEnabled();
    if (loading) {
        m_spinClock.start();
        if (!Animations::instant())
            m_spinTimer.start();
    } else {
        m_spinTimer.stop();
    }
    // The incoming content eases out, the outgoing one eases in.
    if (m_fadeAnimation)
        m_fadeAnimation->stop();
    const qreal labelFrom = m_labelOpacity;
    const qreal spinnerFrom = m_spinnerOpacity;
    m_fadeAnimation = animateValue(this, 0.0, 1.0, kCrossFadeMs, [this, loading, labelFrom, spinnerFrom](qreal t) {
        const qreal in = Curves::easeOut().valueForProgress(t);
        const qreal out = Curves::easeIn().valueForProgress(1.0 - t);
        m_labelOpacity = loading ? labelFrom * out : labelFrom + (1.0 - labelFrom) * in;
        m_spinnerOpacity = loading ? spinnerFrom + (1.0 - spinnerFrom) * in : spinnerFrom * out;
        update();
    });
}

void PrimaryButton::setSpinnerSize(int size, qreal strokeWidth)
{
    m_spinnerSize = size;
    m_spinnerStroke = strokeWidth;
    updateGeometry();
    update();
}

void PrimaryButton::refreshEnabled()
{
    const bool enabled = m_onPressed && !m_loading;
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QSize PrimaryButton::sizeHint() const
{
    return QSize(QFontMetrics(font()).horizontalAdvance(text()) + 48, kHeight);
}

QSize PrimaryButton::minimumSizeHint() const
{
    return QSize(m_spinnerSize + 24, kHeight);
}

qreal PrimaryButton::overlayTarget() const
{
    if (!isEnabled())
        return 0;
    return isDown() ? AppTheme::pressedOverlay : (isHovered() ? AppTheme::hoveredOverlay : 0.0);
}

void PrimaryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, rect(), AppTheme::filledButtonRadius,
        isEnabled() ? AppTheme::brandBlue : AppTheme::withOpacity(AppTheme::brandBlue, 0.6));
    if (overlay() > 0)
        paintRoundedBox(
            painter, rect(), AppTheme::filledButtonRadius, AppTheme::withOpacity(AppTheme::white, overlay()));

    if (m_labelOpacity > 0) {
        painter.setOpacity(m_labelOpacity);
        painter.setFont(font());
        painter.setPen(AppTheme::white);
        const QRect textBox = rect().adjusted(16, 0, -16, 0);
        painter.drawText(
            textBox, Qt::AlignCenter, QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textBox.width()));
    }
    if (m_spinnerOpacity > 0) {
        painter.setOpacity(m_spinnerOpacity);
        const QRectF box(
            width() / 2.0 - m_spinnerSize / 2.0, height() / 2.0 - m_spinnerSize / 2.0, m_spinnerSize, m_spinnerSize);
        const qint64 elapsed = !Animations::instant() && m_spinClock.isValid() ? m_spinClock.elapsed() : -1;
        paintSpinnerArc(painter, box, m_spinnerStroke, AppTheme::white, elapsed);
    }
}

} // namespace quorvel
