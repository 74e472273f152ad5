#pragma once

// What the search benchmarks share: letting a keystroke's work settle, and timing keys typed
// into a search box one at a time, from the key to the repainted window.

#include "core/config/app_paths.h"
#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

#include <vector>

namespace quorvel::bench {

// The application of a screen benchmark: user folders in a temporary one, offscreen unless told
// otherwise, instant animations and the theme installed.
class OffscreenApp
{
public:
    OffscreenApp(int &argc, char **argv)
    {
        if (m_folders.isValid())
            AppPaths::sandboxUserFolders(m_folders.path());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = std::make_unique<QApplication>(argc, argv);
        Animations::setInstant(true);
        AppTheme::light().apply();
    }
    bool isValid() const { return m_folders.isValid(); }

private:
    QTemporaryDir m_folders;
    std::unique_ptr<QApplication> m_app;
};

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
