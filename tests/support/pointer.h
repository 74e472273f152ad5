#pragma once

// The mouse pointer in widget tests: put it over a widget as a real mouse would get there (Qt's
// enter and leave included), and park it outside every window when the test is done, so hover
// never leaks into the next one.

#include <QCursor>
#include <QPoint>
#include <QTest>
#include <QWidget>

namespace quorvel::test {

inline void movePointer(QWidget *widget, QPoint local)
{
    QCursor::setPos(widget->mapToGlobal(local));
    QTest::mouseMove(widget, local);
}

inline void movePointer(QWidget *widget)
{
    movePointer(widget, widget->rect().center());
}

// Clicks `widget` the way the platform delivers a click: through its window, so Qt tracks the
// pressed button and holds enter and leave back until the release (QTest's clicks on a widget
// skip that).
// The click lands on whatever the window shows at that point, which need not be `widget`.
inline void clickThroughWindow(QWidget *widget, QPoint local)
{
    QWidget *top = widget->window();
    const QPoint at = widget->mapTo(top, local);
    QCursor::setPos(top->mapToGlobal(at));
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, at);
}

inline void clickThroughWindow(QWidget *widget)
{
    clickThroughWindow(widget, widget->rect().center());
}

// A widget that keeps the hover Qt's enter and leave give it.
class HoverProbe : public QWidget
{
public:
    using QWidget::QWidget;
    bool hovered = false;

protected:
    void enterEvent(QEnterEvent *) override { hovered = true; }
    void leaveEvent(QEvent *) override { hovered = false; }
};

struct ParkedPointer
{
    ParkedPointer() { park(); }
    ~ParkedPointer() { park(); }
    static void park() { QCursor::setPos(-10000, -10000); }
};

} // namespace quorvel::test
