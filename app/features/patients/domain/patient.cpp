#include "features/patients/domain/patient.h"

namespace quorvel {

QString Patient::displayId() const
{
    return QStringLiteral("PT-") + QStringLiteral("%1").arg(patientNumber, 5, 10, QLatin1Char('0'));
}

QString Patient::testsSummary() const
{
    return selectedTests.isEmpty() ? QStringLiteral("—") : selectedTests.join(QStringLiteral(" + "));
}

} // namespace quorvel
