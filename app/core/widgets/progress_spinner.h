#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace quorvel {

// Draws the indeterminate arc in `box` as it stands `elapsedMs` after it started; a negative time
// draws the still arc.
void paintSpinnerArc(QPainter &painter, const QRectF &box, qreal strokeWidth, const QColor &color, qint64 elapsedMs);

// An indeterminate circular progress indicator: a turning arc that grows and shrinks. It stands
// still while animations are instant, so tests and rendered pictures are stable.
class ProgressSpinner : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressSpinner(
        int size = 36, qreal strokeWidth = 4.0, const QColor &color = QColor(), QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    qreal m_stroke;
    QColor m_color;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

// A spinner in the brand blue, centred in the space it is given (a list while it loads), with
// `space` pixels above and below it at the least.
class CenteredProgress : public QWidget
{
    Q_OBJECT
public:
    explicit CenteredProgress(QWidget *parent = nullptr, int space = 32);

    ProgressSpinner *spinner() const { return m_spinner; }

private:
    ProgressSpinner *m_spinner;
};

} // namespace quorvel
