#pragma once

#include "core/di/app_container.h"

#include <QObject>
#include <QString>

namespace quorvel {

enum class DataMode { offline, online };

// "DataMode.offline" / "DataMode.online", as diagnostic lines write it.
QString dataModeLogText(DataMode mode);

// "Offline Mode" / "Online Mode", as users see it.
QString dataModeDisplayText(DataMode mode);

// The process-wide mirror of the mode, for code that has no container at hand. Only
// DataModeNotifier::setMode writes it.
bool isOnlineMode();

// Holds the data mode of the run; starts online. Changing it rebuilds every provider that was
// built from activeDataModeProvider.
class DataModeNotifier : public QObject
{
    Q_OBJECT
public:
    explicit DataModeNotifier(AppContainer &container);

    DataMode mode() const { return m_mode; }
    void setMode(DataMode mode);

Q_SIGNALS:
    void changed(quorvel::DataMode mode);

private:
    AppContainer &m_container;
    DataMode m_mode = DataMode::online;
};

extern const Provider<DataModeNotifier> activeDataModeProvider;

// Reads the current mode and makes the provider being built depend on it.
DataMode watchDataMode(AppContainer &container);

} // namespace quorvel
