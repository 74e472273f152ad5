#include "features/reports/presentation/result_badges.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/painting.h"

#include <QFontMetrics>
#include <QPainter>

namespace quorvel {

namespace {

constexpr qreal kBadgeText = 11;
constexpr int kBadgePaddingH = 8;
constexpr int kBadgePaddingV = 3;
constexpr qreal kTrackHeight = 6;
constexpr qreal kTrackTop = 3;
constexpr qreal kDotBorder = 1.5;

const QString kDash = QStringLiteral("\u2014");

TextStyle unknownStyle()
{
    return AppTextStyles::caption();
}

} // namespace

ResultFlagBadge::ResultFlagBadge(ResultFlag flag, QWidget *parent)
    : QWidget(parent)
    , m_flag(flag)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

std::optional<StatusPillLook> ResultFlagBadge::lookFor(ResultFlag flag)
{
    const auto pill = [](const char *text, QColor color) {
        return StatusPillLook {QString::fromLatin1(text), color, kBadgeText, kBadgePaddingH, kBadgePaddingV};
    };
    switch (flag) {
    case ResultFlag::normal:
        return pill("Normal", AppTheme::successGreen);
    case ResultFlag::high:
        return pill("High", AppTheme::dangerRed);
    case ResultFlag::low:
        return pill("Low", AppTheme::warningAmber);
    case ResultFlag::unknown:
        break;
    }
    return std::nullopt;
}

void ResultFlagBadge::setFlag(ResultFlag flag)
{
    if (flag == m_flag)
        return;
    m_flag = flag;
    updateGeometry();
    update();
}

QString ResultFlagBadge::text() const
{
    const std::optional<StatusPillLook> look = lookFor(m_flag);
    return look ? look->text : kDash;
}

QSize ResultFlagBadge::sizeHint() const
{
    // One height whatever the flag, so that a result row keeps its height while its value is typed.
    const QFontMetrics metrics(unknownStyle().font());
    const int height = qMax(lookFor(ResultFlag::normal)->size().height(), metrics.height());
    if (const std::optional<StatusPillLook> look = lookFor(m_flag))
        return QSize(look->size().width(), height);
    return QSize(metrics.horizontalAdvance(kDash), height);
}

void ResultFlagBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const std::optional<StatusPillLook> look = lookFor(m_flag)) {
        look->paint(painter, QPointF(0, (height() - look->size().height()) / 2.0));
        return;
    }
    painter.setFont(unknownStyle().font());
    painter.setPen(unknownStyle().color);
    painter.drawText(rect(), Qt::AlignCenter, kDash);
}

ReportStatusBadge::ReportStatusBadge(ReportStatus status, QWidget *parent)
    : StatusPill(lookFor(status), parent)
{ }

StatusPillLook ReportStatusBadge::lookFor(ReportStatus status)
{
    const QColor colour = status == ReportStatus::completed ? AppTheme::successGreen
        : status == ReportStatus::inProgress                ? AppTheme::brandBlue
                                                            : AppTheme::muted;
    return StatusPillLook {reportStatusText(status), colour, kBadgeText, kBadgePaddingH, kBadgePaddingV};
}

RangeIndicatorBar::RangeIndicatorBar(const QString &value, const std::optional<QString> &range, QWidget *parent)
    : QWidget(parent)
    , m_visualization(compute(value, range))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

std::optional<RangeVisualization> RangeIndicatorBar::compute(const QString &value, const std::optional<QString> &range)
{
    if (!range || range->trimmed().isEmpty())
        return std::nullopt;
    // Commas are thousands separators; infinities and not-a-number never count.
    const std::optional<double> number = ReferenceRangeParser::parseValue(value);
    const std::optional<ParsedReferenceRange> parsed = ReferenceRangeParser::parseRange(*range);
    if (!number || !parsed)
        return std::nullopt;
    return ReferenceRangeVisualizer::compute(*parsed, *number);
}

qreal RangeIndicatorBar::dotLeft(const RangeVisualization &visualization, qreal width)
{
    return qBound(0.0, visualization.marker * width - kDot / 2.0, qMax(0.0, width - kDot));
}

void RangeIndicatorBar::setResult(const QString &value, const std::optional<QString> &range)
{
    m_visualization = compute(value, range);
    updateGeometry();
    update();
}

QSize RangeIndicatorBar::sizeHint() const
{
    return m_visualization ? QSize(90, kHeight) : QSize(0, 0);
}

QSize RangeIndicatorBar::minimumSizeHint() const
{
    return m_visualization ? QSize(kDot, kHeight) : QSize(0, 0);
}

void RangeIndicatorBar::paintEvent(QPaintEvent *)
{
    if (!m_visualization)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    paintRoundedBox(painter, QRectF(0, kTrackTop, w, kTrackHeight), kTrackHeight / 2, AppTheme::lightFill);
    const RangeVisualization &v = *m_visualization;
    paintRoundedBox(painter, QRectF(v.start * w, kTrackTop, (v.end - v.start) * w, kTrackHeight), kTrackHeight / 2,
        AppTheme::withOpacity(AppTheme::successGreen, 0.35));
    const QRectF dot(dotLeft(v, w), 0, kDot, kDot);
    painter.setPen(QPen(AppTheme::white, kDotBorder));
    painter.setBrush(AppTheme::ink);
    painter.drawEllipse(dot.adjusted(kDotBorder / 2, kDotBorder / 2, -kDotBorder / 2, -kDotBorder / 2));
}

} // namespace quorvel
