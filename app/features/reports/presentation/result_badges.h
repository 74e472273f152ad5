#pragma once

#include "core/widgets/status_pill.h"
#include "features/reports/domain/lab_report.h"
#include "features/reports/domain/reference_range_visualizer.h"

#include <QWidget>

#include <optional>

namespace quorvel {

// The pill of a result flag: "Normal" green, "High" red, "Low" amber; an unknown flag is a plain
// grey "—" without a pill.
class ResultFlagBadge : public QWidget
{
    Q_OBJECT
public:
    explicit ResultFlagBadge(ResultFlag flag = ResultFlag::unknown, QWidget *parent = nullptr);

    // The pill's text and colour; none for unknown.
    static std::optional<StatusPillLook> lookFor(ResultFlag flag);

    ResultFlag flag() const { return m_flag; }
    void setFlag(ResultFlag flag);
    // What it shows: the pill's text, or "—".
    QString text() const;
    bool showsPill() const { return lookFor(m_flag).has_value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ResultFlag m_flag;
};

// The pill of a report status: "Pending" grey, "In Progress" blue, "Completed" green.
class ReportStatusBadge : public StatusPill
{
    Q_OBJECT
public:
    explicit ReportStatusBadge(ReportStatus status, QWidget *parent = nullptr);
    static StatusPillLook lookFor(ReportStatus status);
    void setStatus(ReportStatus status) { setLook(lookFor(status)); }
};

// A thin scale under a result's reference range: the range as a green band over the middle two
// thirds and a dot where the result lies. Draws nothing, and takes no space, unless the value is
// a number and the range is two-sided with its low bound below the high one.
class RangeIndicatorBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 12;
    static constexpr int kDot = 12;

    RangeIndicatorBar(const QString &value, const std::optional<QString> &range, QWidget *parent = nullptr);

    // What to draw for a value against a range, or none.
    static std::optional<RangeVisualization> compute(const QString &value, const std::optional<QString> &range);
    // The left edge of the dot on a bar `width` wide: centred on the result, never past an end.
    static qreal dotLeft(const RangeVisualization &visualization, qreal width);

    void setResult(const QString &value, const std::optional<QString> &range);
    std::optional<RangeVisualization> visualization() const { return m_visualization; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<RangeVisualization> m_visualization;
};

} // namespace quorvel
