#pragma once

#include <QWidget>

namespace quorvel {

class AppBar;

// Stands where the set-up of offline mode will open: this build cannot set a PC up offline yet.
// It has the way back of every pushed page.
class OfflineSetupUnavailableScreen : public QWidget
{
    Q_OBJECT
public:
    explicit OfflineSetupUnavailableScreen(QWidget *parent = nullptr);
    AppBar *appBar() const { return m_appBar; }

private:
    AppBar *m_appBar;
};

} // namespace quorvel
