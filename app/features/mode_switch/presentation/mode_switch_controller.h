#pragma once

// Runs the switch from offline to online mode for the dialog: takes the mode-switch lock, records
// the audit entries, uploads and verifies, lets a last sync carry the entries out, commits, and,
// when the user goes on to sign in, puts the application into online mode and frees the lock.

#include "core/di/app_container.h"
#include "core/utils/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

enum class ModeSwitchPhase { idle, running, finishing, done, failed };

struct ModeSwitchState
{
    ModeSwitchPhase phase = ModeSwitchPhase::idle;
    QString message;
    std::optional<double> progress;
    QStringList warnings;
    std::optional<QString> email;
    // A failure that only the lab's sign-in on this PC can clear: the dialog offers it.
    bool needsSignIn = false;

    bool operator==(const ModeSwitchState &) const = default;
};

class ModeSwitchController : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kFinalSyncLimit {45};

    explicit ModeSwitchController(AppContainer &container);

    const ModeSwitchState &state() const { return m_state; }

    QCoro::Task<> start();
    void reset();
    // `signIn` receives the lab's e-mail and shows the sign-in screen.
    QCoro::Task<> completeSwitch(std::function<void(std::optional<QString>)> signIn);

    // Shows a state without running anything: for pictures of the dialog in each phase.
    void setStateForPreview(ModeSwitchState state) { setState(std::move(state)); }

    static const QString kUnexpectedMessage;

Q_SIGNALS:
    void changed();

private:
    void setState(ModeSwitchState state);
    QCoro::Task<> audit(QString action, QString description, Json metadata);

    AppContainer &m_container;
    ModeSwitchState m_state;
};

extern const Provider<ModeSwitchController> modeSwitchControllerProvider;

} // namespace quorvel
