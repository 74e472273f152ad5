#pragma once

#include <QWidget>

namespace quorvel {

// The short bar at the top of a bottom sheet that says it can be dragged: 40 by 4 pixels.
class SheetGrabHandle : public QWidget
{
public:
    explicit SheetGrabHandle(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorvel
