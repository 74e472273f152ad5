#pragma once

// What the search benchmarks share: letting a keystroke's work settle, and timing keys typed
// into a search box one at a time, from the key to the repainted window.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QWidget>

#include <vector>

namespace quorvel::bench {

inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Types `text` into `editor` one key at a time and then deletes it key by key, adding each key's
// milliseconds to `out`.
inline void timeTypingAndDeleting(QLineEdit *editor, QWidget &window, const QString &text, std::vector<double> &out)
{
    for (int step = 0; step < 2 * text.size(); ++step) {
        QElapsedTimer timer;
        timer.start();
        if (step < text.size())
            editor->insert(text.mid(step, 1));
        else
            editor->backspace();
        settle();
        window.repaint();
        out.push_back(timer.nsecsElapsed() / 1e6);
    }
}

} // namespace quorvel::bench
