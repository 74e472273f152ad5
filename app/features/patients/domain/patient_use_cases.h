#pragma once

#include "core/async/keep_alive.h"
#include "features/patients/domain/patient.h"

#include <memory>

namespace quorvel {

// Each use case holds the repository of the mode it was built in and keeps it alive until its
// call has finished, even when a change of mode rebuilds the use case meanwhile.
class PatientUseCase
{
public:
    explicit PatientUseCase(std::shared_ptr<PatientRepository> repository)
        : m_repository(std::move(repository))
    { }

protected:
    std::shared_ptr<PatientRepository> m_repository;
};

class GetPatientPageUseCase : public PatientUseCase
{
public:
    using PatientUseCase::PatientUseCase;
    QCoro::Task<PatientPage> operator()(std::optional<KeyCursor> after, int limit) const
    {
        return callKeepingAlive(m_repository, &PatientRepository::getPatientPage, std::move(after), limit);
    }
};

class SearchPatientPageUseCase : public PatientUseCase
{
public:
    using PatientUseCase::PatientUseCase;
    QCoro::Task<PatientPage> operator()(QString needle, std::optional<KeyCursor> after, int limit) const
    {
        return callKeepingAlive(
            m_repository, &PatientRepository::searchPatientPage, std::move(needle), std::move(after), limit);
    }
};

class CountPatientsUseCase : public PatientUseCase
{
public:
    using PatientUseCase::PatientUseCase;
    QCoro::Task<PatientCounts> operator()(QDateTime from, QDateTime to) const
    {
        return callKeepingAlive(m_repository, &PatientRepository::countPatients, std::move(from), std::move(to));
    }
};

class AddPatientUseCase : public PatientUseCase
{
public:
    using PatientUseCase::PatientUseCase;
    QCoro::Task<Patient> operator()(CreatePatientRequest request) const
    {
        return callKeepingAlive(m_repository, &PatientRepository::addPatient, std::move(request));
    }
};

class UpdatePatientUseCase : public PatientUseCase
{
public:
    using PatientUseCase::PatientUseCase;
    QCoro::Task<Patient> operator()(QString id, CreatePatientRequest request) const
    {
        return callKeepingAlive(m_repository, &PatientRepository::updatePatient, std::move(id), std::move(request));
    }
};

class DeletePatientUseCase : public PatientUseCase
{
public:
    using PatientUseCase::PatientUseCase;
    QCoro::Task<> operator()(QString id) const
    {
        return callKeepingAlive(m_repository, &PatientRepository::deletePatient, std::move(id));
    }
};

} // namespace quorvel
