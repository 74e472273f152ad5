#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "features/patients/domain/patient.h"

#include <QList>

namespace quorvel {

// The patients of the signed-in lab in the active data mode. Until the registry's data layer is
// wired in it holds an empty list.
class PatientsController : public AsyncState<QList<Patient>>
{
public:
    PatientsController() : AsyncState(AsyncValue<QList<Patient>>::data({})) {}
};

extern const Provider<PatientsController> patientsControllerProvider;

} // namespace quorvel
