#include "app.h"

namespace quorvel {

QuorvelApp::QuorvelApp(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Quorvel"));
    resize(1280, 720);
}

} // namespace quorvel
