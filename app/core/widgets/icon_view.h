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

} // namespace quorvel
