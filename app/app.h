#pragma once

#include <QMainWindow>

#include <functional>

namespace quorvel {

class Navigator;

// The root of the user interface: it installs the theme, the locale and the scroll behaviour,
// titles the window "Quorvel" and holds the one route stack, reachable through rootNavigatorKey
// for the whole run.
class QuorvelApp : public QMainWindow
{
    Q_OBJECT
public:
    using HomeFactory = std::function<QWidget *()>;
    // The narrowest window: the compact layouts (sign-in, mode choice, narrow dashboard) are
    // built to fit it without a horizontal scroll bar.
    static constexpr int kMinimumWidth = 360;

    // The first screen comes from `home`; without one, the placeholder first screen.
    explicit QuorvelApp(QWidget *parent = nullptr);
    explicit QuorvelApp(HomeFactory home, QWidget *parent = nullptr);

    Navigator *navigator() const { return m_navigator; }

    // The application-wide settings (theme, locale, scroll behaviour); done once per process,
    // and by the constructor.
    static void applyApplicationSettings();

    // The first screen until the splash screen takes its place: the product mark and name.
    static QWidget *placeholderHome();

private:
    Navigator *m_navigator;
};

} // namespace quorvel
