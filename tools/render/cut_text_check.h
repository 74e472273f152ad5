#pragma once

// Finds text a window shows cut ("…") while its row has room to show it whole: a label, a button,
// a field's placeholder, a drop-down's choice, a table's heading or cell, or any text a widget
// paints itself. Each widget is painted on its own onto a device that notes the texts drawn, so
// what is found is what the user sees, whichever way the widget cut it.

#include <QStringList>

class QWidget;

namespace quorvel::render {

// One line per cut text that had room: "<where>: "<shown>" is cut (<missing> px short, its row
// has <room> px to spare)".
QStringList cutTextFaults(QWidget &window);

} // namespace quorvel::render
