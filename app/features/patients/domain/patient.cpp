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

QString patientNumberKey(qint64 patientNumber)
{
    // Nineteen digits hold any qint64, so the texts of two numbers compare as the numbers do.
    return QStringLiteral("%1").arg(patientNumber, 19, 10, QLatin1Char('0'));
}

QCoro::Task<PatientPage> PatientRepository::getPatientPage(std::optional<KeyCursor> after, int limit)
{
    QCoro::Task<QList<Patient>> loading = getPatients();
    const QList<Patient> patients = co_await std::move(loading);
    co_return pageOfWholeList(
        patients, after, limit, [](const Patient &patient) { return patientNumberKey(patient.patientNumber); });
}

bool patientMatchesSearch(const Patient &patient, const QString &needle)
{
    return patient.fullName.toLower().contains(needle) || patient.displayId().toLower().contains(needle)
        || (patient.mobileNumber && patient.mobileNumber->toLower().contains(needle));
}

QCoro::Task<PatientPage> PatientRepository::searchPatientPage(QString needle, std::optional<KeyCursor> after, int limit)
{
    QCoro::Task<QList<Patient>> loading = getPatients();
    QList<Patient> patients = co_await std::move(loading);
    patients.removeIf([&](const Patient &patient) { return !patientMatchesSearch(patient, needle); });
    co_return pageOfWholeList(
        patients, after, limit, [](const Patient &patient) { return patientNumberKey(patient.patientNumber); });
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
