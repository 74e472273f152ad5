#pragma once

class QWidget;

namespace quorvel {

// Qt moves hover (Enter/Leave, the under-mouse flag) only when the pointer moves. Content that
// scrolls under a still pointer, or a page uncovered beneath it, would keep the hover of where
// the pointer was. This re-runs enter and leave inside `root` for the pointer's position now:
// widgets the pointer is no longer over leave, the ones it is over now enter.
void syncHover(QWidget *root);

} // namespace quorvel
