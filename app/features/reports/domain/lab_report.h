#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include "core/di/app_container.h"
#include "core/di/async_value.h"

namespace quorvel {

enum class ReportStatus { pending, completed };

// One report of the lab. Only what the dashboard's figures read is here so far.
struct LabReport
{
    QString id;
    ReportStatus status = ReportStatus::pending;
    std::optional<QDateTime> resultEnteredAt; // when the results were entered
};

// Every report of the lab in the active data mode. Until the reports' data layer is wired in
// it holds an empty list.
class ReportsNotifier : public QObject
{
    Q_OBJECT
public:
    ReportsNotifier() = default;

    const AsyncValue<QList<LabReport>> &state() const { return m_state; }
    void setState(AsyncValue<QList<LabReport>> state)
    {
        m_state = std::move(state);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    AsyncValue<QList<LabReport>> m_state = AsyncValue<QList<LabReport>>::data({});
};

extern const Provider<ReportsNotifier> reportsProvider;

} // namespace quorvel
