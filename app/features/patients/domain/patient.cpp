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

QCoro::Task<PatientCounts> PatientRepository::countPatients(QDateTime from, QDateTime to)
{
    QCoro::Task<QList<Patient>> loading = getPatients();
    const QList<Patient> patients = co_await std::move(loading);
    PatientCounts counts;
    counts.total = patients.size();
    for (const Patient &patient : patients) {
        if (patient.createdAt.isValid() && patient.createdAt >= from && patient.createdAt < to) {
            ++counts.registered;
            counts.tests += patient.selectedTests.size();
        }
    }
    co_return counts;
}

} // namespace quorvel
