#include "features/mode_switch/presentation/mode_switch_controller.h"

#include "core/async/next_frame.h"
#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/config/backend_start.h"
#include "core/di/clock_provider.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/mode_switch_lock.h"
#include "core/sync/sync_service.h"
#include "core/utils/errors.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/mode_switch/presentation/mode_switch_providers.h"

namespace quorvel {

const QString ModeSwitchController::kUnexpectedMessage = QStringLiteral(
    "Something unexpected happened. Nothing was changed on this PC — it is still in Offline Mode. Please try again.");

ModeSwitchController::ModeSwitchController(AppContainer &container)
    : m_container(container)
{ }

void ModeSwitchController::setState(ModeSwitchState state)
{
    m_state = std::move(state);
    Q_EMIT changed();
}

void ModeSwitchController::reset()
{
    if (m_state.phase == ModeSwitchPhase::running || m_state.phase == ModeSwitchPhase::finishing
        || m_state.phase == ModeSwitchPhase::done)
        return;
    setState({});
}

QCoro::Task<> ModeSwitchController::audit(QString action, QString description, Json metadata)
{
    try {
        auto useCase = m_container.read(logAuditActionUseCaseProvider);
        AuditAction entry;
        entry.action = action;
        entry.entityType = QStringLiteral("mode");
        entry.description = description;
        entry.metadata = std::move(metadata);
        QCoro::Task<> writing = (*useCase)(std::move(entry));
        co_await std::move(writing);
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("ModeSwitchController: could not log %1 (non-fatal): %2")
                                    .arg(action, errorTypeName(std::current_exception())));
    }
}

QCoro::Task<> ModeSwitchController::start()
{
    if (m_state.phase == ModeSwitchPhase::running || m_state.phase == ModeSwitchPhase::finishing
        || m_state.phase == ModeSwitchPhase::done)
        co_return;
    const std::optional<OfflineOwnerRecord> record = m_container.read(offlineOwnerProvider)->record();
    if (!record || m_container.read(activeDataModeProvider)->mode() != DataMode::offline || ModeSwitchLock::held)
        co_return;

    ModeSwitchLock::held = true;
    setState({ModeSwitchPhase::running, QStringLiteral("Starting…"), 0.0, {}, std::nullopt});
    bool reachedDone = false;
    try {
        QCoro::Task<> started = audit(QStringLiteral("mode.switch_started"),
            QStringLiteral("Started the switch from Offline to Online Mode"), Json {{"trigger", "quorvel_directive"}});
        co_await std::move(started);

        auto service = m_container.read(modeSwitchServiceProvider);
        QPointer<ModeSwitchController> self(this);
        QCoro::Task<ModeSwitchResult> uploading = service->uploadAndVerify(*record, [self](ModeSwitchProgress p) {
            if (self)
                self->setState({ModeSwitchPhase::running, p.message, p.fraction, {}, std::nullopt});
        });
        const ModeSwitchResult result = co_await std::move(uploading);
        if (!result.ok) {
            QCoro::Task<> failed = audit(QStringLiteral("mode.switch_failed"),
                QStringLiteral("The switch to Online Mode did not finish; this PC stays in Offline Mode"),
                Json {{"reason", result.failure ? modeSwitchFailureName(*result.failure) : QStringLiteral("unknown")}});
            co_await std::move(failed);
            setState({ModeSwitchPhase::failed, result.message, std::nullopt, {}, std::nullopt, result.needsSignIn});
            ModeSwitchLock::held = false;
            co_return;
        }

        setState(
            {ModeSwitchPhase::finishing, QStringLiteral("Saving a safety copy and finishing…"), 1.0, {}, std::nullopt});
        Json tables = Json::object();
        for (const auto &[name, count] : result.tables)
            tables[name.toStdString()] = count;
        QCoro::Task<> completed = audit(QStringLiteral("mode.switch_completed"),
            QStringLiteral("Quorvel verified the upload of %1 records; this PC is switching to Online Mode")
                .arg(result.total()),
            Json {{"records", result.total()}, {"tables", tables}});
        co_await std::move(completed);

        // The audit entries above wait in the outbox: one bounded run carries them out.
        auto sync = m_container.read(syncServiceProvider);
        const std::shared_ptr<Clock> clock = m_container.read(clockProvider); // held across the wait
        QCoro::Task<bool> lastSync
            = sync->runLastSync(*record, kFinalSyncLimit, *clock, QStringLiteral("ModeSwitchController"));
        co_await std::move(lastSync);

        QCoro::Task<ModeCommitResult> committing = service->commitToOnline(*record);
        const ModeCommitResult commit = co_await std::move(committing);
        if (!commit.committed) {
            QCoro::Task<> failed = audit(QStringLiteral("mode.switch_failed"),
                QStringLiteral(
                    "The data was uploaded but this PC could not finish switching; it stays in Offline Mode"),
                Json {{"reason", "commit"}});
            co_await std::move(failed);
            setState({ModeSwitchPhase::failed, commit.message, std::nullopt, {}, std::nullopt});
            ModeSwitchLock::held = false;
            co_return;
        }
        QStringList warnings = result.warnings;
        if (!commit.liveDatabaseRemoved)
            warnings << QStringLiteral("The old data file on this PC could not be tidied away. This does not affect "
                                       "Online Mode.");
        reachedDone = true;
        setState({ModeSwitchPhase::done, commit.message, std::nullopt, warnings, commit.email});
    } catch (...) {
        StartupDiagnostics::log(
            QStringLiteral("ModeSwitchController: unexpected %1: %2\n")
                .arg(errorTypeName(std::current_exception()), errorMessage(std::current_exception())));
        if (!reachedDone) {
            setState({ModeSwitchPhase::failed, kUnexpectedMessage, std::nullopt, {}, std::nullopt});
            ModeSwitchLock::held = false;
        }
    }
}

QCoro::Task<> ModeSwitchController::completeSwitch(std::function<void(std::optional<QString>)> signIn)
{
    if (m_state.phase != ModeSwitchPhase::done)
        co_return;
    const std::optional<QString> email = m_state.email;
    try {
        QCoro::Task<> starting = awaitBackendStart(m_container);
        co_await std::move(starting);
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("ModeSwitchController: Supabase start-up was not confirmed (%1)")
                                    .arg(errorTypeName(std::current_exception())));
    }
    if (signIn)
        signIn(email);
    QCoro::Task<> frame = nextFrame();
    co_await std::move(frame);
    m_container.read(offlineOwnerProvider)->set(std::nullopt);
    m_container.read(activeDataModeProvider)->setMode(DataMode::online);
    setState({});
    ModeSwitchLock::held = false;
}

const Provider<ModeSwitchController> modeSwitchControllerProvider(
    "modeSwitchControllerProvider", [](AppContainer &c) { return std::make_shared<ModeSwitchController>(c); });

} // namespace quorvel
