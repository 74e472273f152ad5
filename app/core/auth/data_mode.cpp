#include "core/auth/data_mode.h"

#include "core/diagnostics/startup_diagnostics.h"

#include <atomic>

namespace quorvel {

namespace {
std::atomic<bool> g_online{true};
}

QString dataModeLogText(DataMode mode)
{
    return mode == DataMode::offline ? QStringLiteral("DataMode.offline") : QStringLiteral("DataMode.online");
}

QString dataModeDisplayText(DataMode mode)
{
    return mode == DataMode::offline ? QStringLiteral("Offline Mode") : QStringLiteral("Online Mode");
}

bool isOnlineMode()
{
    return g_online.load();
}

DataModeNotifier::DataModeNotifier(AppContainer &container) : m_container(container) {}

void DataModeNotifier::setMode(DataMode mode)
{
    StartupDiagnostics::log(QStringLiteral("DataModeNotifier.setMode: ") + dataModeLogText(m_mode) + QStringLiteral(" -> ")
                            + dataModeLogText(mode));
    g_online.store(mode != DataMode::offline);
    if (mode == m_mode)
        return;
    m_mode = mode;
    m_container.invalidateDependents(activeDataModeProvider);
    Q_EMIT changed(mode);
}

const Provider<DataModeNotifier> activeDataModeProvider("activeDataModeProvider", [](AppContainer &c) {
    return std::make_shared<DataModeNotifier>(c);
});

DataMode watchDataMode(AppContainer &container)
{
    return container.read(activeDataModeProvider)->mode();
}

} // namespace quorvel
