#pragma once

#include "core/di/app_container.h"

#include <QPointer>
#include <QWidget>

namespace quorvel {

class DataModeNotifier;
class LabPageHeader;

// The "User Settings" section: how this PC keeps the lab's data. Offline it shows the card of
// this PC with its sync line, online the cloud account; a change of mode swaps them.
class UserSettingsScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxCardWidth = 760;

    explicit UserSettingsScreen(AppContainer &container, QWidget *parent = nullptr);

    LabPageHeader *header() const { return m_header; }
    // The offline card or the online account section.
    QWidget *body() const { return m_body; }

private:
    void rebuild();

    AppContainer &m_container;
    std::shared_ptr<DataModeNotifier> m_mode;
    LabPageHeader *m_header = nullptr;
    QWidget *m_bodyHost = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace quorvel
