#include "features/patients/presentation/patients_providers.h"

#include "core/auth/signed_in_user.h"

namespace quorvel {

const Provider<PatientsController> patientsControllerProvider("patientsControllerProvider", [](AppContainer &c) {
    // The list belongs to the session's lab.
    watchSession(c);
    return std::make_shared<PatientsController>();
});

} // namespace quorvel
