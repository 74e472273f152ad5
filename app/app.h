#pragma once

#include <QMainWindow>

namespace quorvel {

// The main window of the running system.
class QuorvelApp : public QMainWindow
{
    Q_OBJECT
public:
    explicit QuorvelApp(QWidget *parent = nullptr);
};

} // namespace quorvel
