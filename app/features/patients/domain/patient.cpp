#include "features/patients/domain/patient.h"

#include "core/auth/data_mode.h"

namespace quorvel {

const Provider<PatientsController> patientsControllerProvider("patientsControllerProvider", [](AppContainer &c) {
    // Rebuilt with the data mode: the list belongs to the mode's lab.
    watchDataMode(c);
    return std::make_shared<PatientsController>();
});

} // namespace quorvel
