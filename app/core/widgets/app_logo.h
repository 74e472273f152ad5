#pragma once

#include <QWidget>

namespace quorvel {

// The product mark, drawn without an image file: a brand-blue rounded square (radius 0.28 of
// its side) with a soft brand-blue shadow and a white microscope of 0.55 of its side.
class AppLogo : public QWidget
{
    Q_OBJECT
public:
    explicit AppLogo(int size, QWidget *parent = nullptr);

    int logoSize() const { return m_size; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
};

} // namespace quorvel
