#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace quorvel {

// The colour `t` of the way from `a` to `b` (0..1), alpha included: animated state changes.
QColor mixColors(const QColor &a, const QColor &b, qreal t);

// Fills a rounded rectangle and, when `border` is valid, outlines it inside its edge: the cards,
// panels, boxes and tiles of the UI kit.
void paintRoundedBox(QPainter &painter, const QRectF &rect, qreal radius, const QColor &fill,
    const QColor &border = QColor(), qreal borderWidth = 1.0);

// Makes `widget` fill its background with `color` (a plain colour behind its children).
void setBackgroundFill(QWidget *widget, const QColor &color);

// A widget drawn as a rounded box (a 1-pixel border when `border` is valid); its children lie on it.
class RoundedBox : public QWidget
{
    Q_OBJECT
public:
    RoundedBox(const QColor &fill, const QColor &border, qreal radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_border;
    qreal m_radius;
};

// A white panel with a 1-pixel border in the border colour and corner radius 16, across the full
// width: cards and the empty and no-results panels.
class BorderedPanel : public RoundedBox
{
    Q_OBJECT
public:
    explicit BorderedPanel(QWidget *parent = nullptr);
};

// The short grey bar at the top of a bottom sheet that says it can be dragged (40 by 4).
class SheetDragHandle : public QWidget
{
public:
    explicit SheetDragHandle(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorvel
