#pragma once

#include <QObject>
#include <QSet>

class QAbstractScrollArea;
class QPointingDevice;

namespace quorvel {

enum class PointerKind { Mouse, Touch, Stylus, InvertedStylus, Trackpad, Unknown };

// How every scrollable of the application scrolls: dragging scrolls for touch, trackpad and
// stylus but not for the mouse (the wheel and the scrollbar do), with bouncing physics past the
// ends and the normal deceleration; the hover follows content that scrolls under a still pointer.
// Installed once by the root application; it then applies to each scroll area as it is first
// shown.
class QuorvelScrollBehavior : public QObject
{
    Q_OBJECT
public:
    explicit QuorvelScrollBehavior(QObject *parent = nullptr);

    // The pointer kinds that may scroll by dragging.
    static QSet<PointerKind> dragDevices();
    static PointerKind pointerKindOf(const QPointingDevice *device);

    // Watches the application for scroll areas from now on.
    void install();
    // Gives one scroll area the behaviour (done automatically once installed).
    void apply(QAbstractScrollArea *area);
    // Leaves `area` alone: a list sized to its content inside a scrolling page has nothing to
    // scroll itself, and a press on it must reach its rows.
    static void exclude(QAbstractScrollArea *area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleViewportEvent(QWidget *viewport, QEvent *event);
};

} // namespace quorvel
