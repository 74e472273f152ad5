#pragma once

// The user's side of the switch to online mode: the banner on the offline dashboard's home that
// invites it, and the dialog that explains, shows the progress and the result, and leads on to
// sign in.

#include "core/di/app_container.h"

#include <QFrame>
#include <QPointer>

#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace quorvel {

class DialogCard;
class ModeSwitchController;
class ModeDirectiveNotifier;
class DataModeNotifier;

class ModeSwitchDialog : public QObject
{
    Q_OBJECT
public:
    // The dialog's card; it redraws on every change of the controller's state.
    static DialogCard *build(AppContainer &container);
};

// Opens the dialog as a modal that a tap outside does not close.
QCoro::Task<> showModeSwitchDialog(QWidget *context, AppContainer &container);

// Replaces the whole route stack with the sign-in screen, the lab's e-mail filled in.
void showSignInAfterSwitch(AppContainer &container, std::optional<QString> email);

class ModeSwitchBanner : public QFrame
{
    Q_OBJECT
public:
    ModeSwitchBanner(AppContainer &container, int spaceAbove = 20, QWidget *parent = nullptr);

private:
    void refresh();

    AppContainer &m_container;
    std::shared_ptr<ModeDirectiveNotifier> m_directive;
    std::shared_ptr<DataModeNotifier> m_mode;
    QWidget *m_panel;
};

} // namespace quorvel
