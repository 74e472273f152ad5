#pragma once

#include "features/patients/data/patient_local_data_source.h"
#include "features/patients/data/patient_remote_data_source.h"
#include "features/patients/domain/patient.h"

#include <type_traits>

namespace quorvel {

// The patients of one mode over its data source: the same column map and row reading in both,
// only where the rows live differs.
template<typename Source>
class PatientRepositoryOver final : public PatientRepository
{
public:
    explicit PatientRepositoryOver(std::shared_ptr<Source> source)
        : m_source(std::move(source))
    { }

    QCoro::Task<QList<Patient>> getPatients() override;
    QCoro::Task<Patient> addPatient(CreatePatientRequest request) override;
    QCoro::Task<Patient> updatePatient(QString id, CreatePatientRequest request) override;
    QCoro::Task<> deletePatient(QString id) override;
    QCoro::Task<PatientCounts> countPatients(QDateTime from, QDateTime to) override;
    QCoro::Task<PatientPage> getPatientPage(std::optional<KeyCursor> after, int limit) override;
    QCoro::Task<PatientPage> searchPatientPage(QString needle, std::optional<KeyCursor> after, int limit) override;

    // Online, a refusal of the backend carries its own message to the user.
    static constexpr bool kOnline = std::is_same_v<Source, PatientRemoteDataSource>;
    static constexpr const char *kName = kOnline ? "PatientRepositoryImpl" : "PatientLocalRepositoryImpl";

private:
    std::shared_ptr<Source> m_source;
};

using PatientRepositoryImpl = PatientRepositoryOver<PatientRemoteDataSource>;
using PatientLocalRepositoryImpl = PatientRepositoryOver<PatientLocalDataSource>;

extern template class PatientRepositoryOver<PatientRemoteDataSource>;
extern template class PatientRepositoryOver<PatientLocalDataSource>;

} // namespace quorvel
