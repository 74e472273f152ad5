#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace quorvel {

// The status badges of the lists: a rounded pill with its text in the status colour on a 12 %
// tint of it. Painted by item delegates as well as shown as a widget.
struct StatusPillLook
{
    QString text;
    QColor color;
    // The lists' pill; the result badges use a smaller one.
    qreal textSize = 12;
    int paddingH = 10;
    int paddingV = 4;
    int weight = 600;
    qreal tint = 0.12; // the background's opacity of the colour

    static QSize sizeFor(const QString &text);
    QSize size() const;
    // Paints the pill with its top-left corner at `topLeft`; returns its rect.
    QRectF paint(QPainter &painter, const QPointF &topLeft) const;
};

class StatusPill : public QWidget
{
    Q_OBJECT
public:
    explicit StatusPill(StatusPillLook look, QWidget *parent = nullptr);

    QString text() const { return m_look.text; }
    QColor color() const { return m_look.color; }
    void setLook(StatusPillLook look);

    QSize sizeHint() const override { return m_look.size(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StatusPillLook m_look;
};

} // namespace quorvel
