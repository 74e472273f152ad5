#pragma once

#include "features/doctors/domain/doctor.h"
#include "features/staff/data/staff_rows.h"

namespace quorvel {

// local_doctors and doctors, and their signature files.
extern const StaffTable kDoctorTable;

// How doctors are written and read.
struct DoctorRows
{
    using Record = Doctor;
    using FormData = DoctorFormData;
    using Failure = DoctorFailure;

    // name, clinic_name, phone_number, designation, qualifications; none as null.
    static Json formColumns(const DoctorFormData &data);
    // Throws when id, name or created_at is missing or unreadable, or a column is not a text.
    static Doctor fromRow(const Json &row);
    static const StaffFailureSentences &failures() { return kDoctorFailures; }
    static constexpr StaffRepositoryNames kNames {
        "DoctorRepositoryImpl", "DoctorLocalRepositoryImpl", "getDoctors", "addDoctor", "updateDoctor", "deleteDoctor"};
};

// The offline owner's doctors.
class DoctorLocalDataSource final : public StaffLocalSource
{
public:
    DoctorLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database,
        std::shared_ptr<LocalFileStorage> files, Clock &clock = Clock::system())
        : StaffLocalSource(kDoctorTable, std::move(ownerId), std::move(database), std::move(files), clock)
    { }
};

// The signed-in lab's doctors.
class DoctorRemoteDataSource final : public StaffRemoteSource
{
public:
    explicit DoctorRemoteDataSource(std::shared_ptr<BackendClient> client)
        : StaffRemoteSource(kDoctorTable, std::move(client))
    { }
};

// Both implementations: the doctors of the data source they are made with.
class DoctorRecordsRepository : public DoctorRepository
{
public:
    QCoro::Task<QList<Doctor>> getDoctors() override { return m_records.getAll(); }
    QCoro::Task<Doctor> addDoctor(DoctorFormData data) override { return m_records.add(std::move(data)); }
    QCoro::Task<Doctor> updateDoctor(QString id, DoctorFormData data) override
    {
        return m_records.update(std::move(id), std::move(data));
    }
    QCoro::Task<> deleteDoctor(QString id) override { return m_records.remove(std::move(id)); }

protected:
    explicit DoctorRecordsRepository(std::shared_ptr<StaffRowSource> source)
        : m_records(std::move(source))
    { }

private:
    StaffRecords<DoctorRows> m_records;
};

class DoctorLocalRepositoryImpl final : public DoctorRecordsRepository
{
public:
    explicit DoctorLocalRepositoryImpl(std::shared_ptr<DoctorLocalDataSource> source)
        : DoctorRecordsRepository(std::move(source))
    { }
};

class DoctorRepositoryImpl final : public DoctorRecordsRepository
{
public:
    explicit DoctorRepositoryImpl(std::shared_ptr<DoctorRemoteDataSource> source)
        : DoctorRecordsRepository(std::move(source))
    { }
};

} // namespace quorvel
