#include "features/patients/domain/patient.h"

#include "core/utils/display_ids.h"

namespace quorvel {

QString Patient::displayId() const
{
    return patientDisplayId(patientNumber);
}

QString Patient::testsSummary() const
{
    return selectedTests.isEmpty() ? QStringLiteral("—") : selectedTests.join(QStringLiteral(" + "));
}

} // namespace quorvel
