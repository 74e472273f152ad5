#include "core/widgets/hover_sync.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace quorvel {

namespace {

bool isInside(const QWidget *root, const QWidget *widget)
{
    return widget == root || root->isAncestorOf(widget);
}

// The widgets inside `widget` marked as under the mouse, outermost first. The mark runs down one
// chain of children (a page hidden under another may keep its own), so only marked children are
// searched.
void collectMarked(QWidget *widget, QList<QWidget *> &out)
{
    for (QObject *child : widget->children()) {
        if (child->isWidgetType() && static_cast<QWidget *>(child)->testAttribute(Qt::WA_UnderMouse)) {
            out.append(static_cast<QWidget *>(child));
            collectMarked(static_cast<QWidget *>(child), out);
        }
    }
}

void sendLeave(QWidget *widget, const QPointF &global)
{
    // Sending Leave clears the under-mouse flag, as Qt's own dispatch does.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
    if (widget->testAttribute(Qt::WA_Hover)) {
        QHoverEvent hover(QEvent::HoverLeave, QPointF(-1, -1), global, widget->mapFromGlobal(global));
        QCoreApplication::sendEvent(widget, &hover);
    }
}

void sendEnter(QWidget *widget, const QPointF &global)
{
    const QPointF local = widget->mapFromGlobal(global);
    QEnterEvent enter(local, widget->window()->mapFromGlobal(global), global);
    QCoreApplication::sendEvent(widget, &enter);
    if (widget->testAttribute(Qt::WA_Hover)) {
        QHoverEvent hover(QEvent::HoverEnter, local, global, QPointF(-1, -1));
        QCoreApplication::sendEvent(widget, &hover);
    }
}

// Qt sends its next leave (the pointer leaving the window, or moving on) only to the widget it last
// gave the mouse to and that widget's parents, not to one we entered here. A move at the pointer's
// place, handed to the window as the platform would, lets Qt take the widget under it now as that
// one, with its own enter and leave on the way.
void moveQtsPointerRecord(QWidget *root, QPoint global)
{
    // While a button is held Qt keeps enter and leave back until the release.
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        return;
    QWidget *top = root->window();
    QWindow *window = top->windowHandle();
    const QWidget *under = QApplication::widgetAt(global);
    if (!window || !under || under->window() != top)
        return;
    const QPointF local = window->mapFromGlobal(QPointF(global));
    QMouseEvent move(QEvent::MouseMove, local, local, QPointF(global), Qt::NoButton, Qt::NoButton,
        QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(window, &move);
}

} // namespace

void syncHover(QWidget *root)
{
    if (!root)
        return;
    const QPoint global = QCursor::pos();
    if (root->isVisible())
        moveQtsPointerRecord(root, global);
    QWidget *under = root->isVisible() ? QApplication::widgetAt(global) : nullptr;
    QList<QWidget *> over;
    for (QWidget *w = under; w && isInside(root, w); w = w->parentWidget())
        over.prepend(w);

    QList<QWidget *> marked;
    if (root->testAttribute(Qt::WA_UnderMouse))
        marked.append(root);
    collectMarked(root, marked);
    // Innermost first, as Qt leaves.
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
        if (!over.contains(*it))
            sendLeave(*it, global);
    }
    // Outermost first, as Qt enters.
    for (QWidget *w : over) {
        if (!w->testAttribute(Qt::WA_UnderMouse))
            sendEnter(w, global);
    }
}

} // namespace quorvel
