#pragma once

#include "features/staff/data/staff_rows.h"
#include "features/technicians/domain/technician.h"

namespace quorvel {

// local_technicians and technicians, and their signature files.
extern const StaffTable kTechnicianTable;

// How technicians are written and read.
struct TechnicianRows
{
    using Record = Technician;
    using FormData = TechnicianFormData;
    using Failure = TechnicianFailure;

    // name, phone_number, email, designation; none as null.
    static Json formColumns(const TechnicianFormData &data);
    // Throws when id, name or created_at is missing or unreadable, or a column is not a text.
    static Technician fromRow(const Json &row);
    static const StaffFailureSentences &failures() { return kTechnicianFailures; }
    static constexpr StaffRepositoryNames kNames {"TechnicianRepositoryImpl", "TechnicianLocalRepositoryImpl",
        "getTechnicians", "addTechnician", "updateTechnician", "deleteTechnician"};
};

// The offline owner's technicians.
class TechnicianLocalDataSource final : public StaffLocalSource
{
public:
    TechnicianLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database,
        std::shared_ptr<LocalFileStorage> files, Clock &clock = Clock::system())
        : StaffLocalSource(kTechnicianTable, std::move(ownerId), std::move(database), std::move(files), clock)
    { }
};

// The signed-in lab's technicians.
class TechnicianRemoteDataSource final : public StaffRemoteSource
{
public:
    explicit TechnicianRemoteDataSource(std::shared_ptr<BackendClient> client)
        : StaffRemoteSource(kTechnicianTable, std::move(client))
    { }
};

// Both implementations: the technicians of the data source they are made with.
class TechnicianRecordsRepository : public TechnicianRepository
{
public:
    QCoro::Task<QList<Technician>> getTechnicians() override { return m_records.getAll(); }
    QCoro::Task<Technician> addTechnician(TechnicianFormData data) override { return m_records.add(std::move(data)); }
    QCoro::Task<Technician> updateTechnician(QString id, TechnicianFormData data) override
    {
        return m_records.update(std::move(id), std::move(data));
    }
    QCoro::Task<> deleteTechnician(QString id) override { return m_records.remove(std::move(id)); }

protected:
    explicit TechnicianRecordsRepository(std::shared_ptr<StaffRowSource> source)
        : m_records(std::move(source))
    { }

private:
    StaffRecords<TechnicianRows> m_records;
};

class TechnicianLocalRepositoryImpl final : public TechnicianRecordsRepository
{
public:
    explicit TechnicianLocalRepositoryImpl(std::shared_ptr<TechnicianLocalDataSource> source)
        : TechnicianRecordsRepository(std::move(source))
    { }
};

class TechnicianRepositoryImpl final : public TechnicianRecordsRepository
{
public:
    explicit TechnicianRepositoryImpl(std::shared_ptr<TechnicianRemoteDataSource> source)
        : TechnicianRecordsRepository(std::move(source))
    { }
};

} // namespace quorvel
