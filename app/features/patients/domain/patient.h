#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/di/app_container.h"
#include "core/di/async_value.h"

namespace quorvel {

// A registered patient. Only what the dashboard's figures read is here so far; the registry
// adds the rest of the record.
struct Patient
{
    QString id;
    QDateTime createdAt; // when the patient was registered
    QStringList selectedTests; // the chosen test names, in the order chosen
};

// The patients of the lab in the active data mode. Until the registry's data layer is wired in
// it holds an empty list.
class PatientsController : public QObject
{
    Q_OBJECT
public:
    PatientsController() = default;

    const AsyncValue<QList<Patient>> &state() const { return m_state; }
    void setState(AsyncValue<QList<Patient>> state)
    {
        m_state = std::move(state);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    AsyncValue<QList<Patient>> m_state = AsyncValue<QList<Patient>>::data({});
};

extern const Provider<PatientsController> patientsControllerProvider;

} // namespace quorvel
