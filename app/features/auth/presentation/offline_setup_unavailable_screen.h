#pragma once

#include <QWidget>

namespace quorvel {

// Stands where the set-up of offline mode will open: this build cannot set a PC up offline yet.
class OfflineSetupUnavailableScreen : public QWidget
{
    Q_OBJECT
public:
    explicit OfflineSetupUnavailableScreen(QWidget *parent = nullptr);
};

} // namespace quorvel
