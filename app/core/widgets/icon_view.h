#pragma once

#include <QColor>
#include <QWidget>

namespace quorvel {

// A Material icon of a fixed size and colour.
class IconView : public QWidget
{
    Q_OBJECT
public:
    IconView(const QString &name, int size, const QColor &color, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    QColor color() const { return m_color; }
    void setName(const QString &name);
    void setColor(const QColor &color);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_size;
    QColor m_color;
};

// An icon centred on a rounded, tinted square (the tiles of cards and empty panels).
class IconTile : public QWidget
{
    Q_OBJECT
public:
    IconTile(const QString &name, int iconSize, const QColor &color, const QColor &background, int tileSize,
        qreal radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_iconSize;
    QColor m_color;
    QColor m_background;
    qreal m_radius;
};

} // namespace quorvel
