#pragma once

#include "core/utils/json.h"
#include "features/patients/domain/patient.h"

namespace quorvel::patient_rows {

// A row of either store (with the joined doctor under "doctor") as a patient. Throws when a
// required column is missing or unreadable, so one bad row fails the whole read.
Patient patientFromRow(const Json &row);

// The columns a new patient is stored with; every optional column is written, empty as null, so
// nothing of an earlier value can survive.
Json requestToInsertMap(const CreatePatientRequest &request);

// The same for a change, except the date of birth: the form never carries one, so a stored date
// (from an import or the backend's own rows) stays unless the request brings a new one.
Json requestToUpdateMap(const CreatePatientRequest &request);

} // namespace quorvel::patient_rows
