#pragma once

// The doctors and technicians registries in memory, for the controllers and the screens.

#include "core/async/completion.h"
#include "features/doctors/domain/doctor.h"
#include "features/technicians/domain/technician.h"

#include <QStringList>

#include <optional>

namespace quorvel::test {

// A registry in memory. `failLoad` and `fail` make the operations fail with the registry's own
// sentences; `loadGate` holds loads until it is set.
template<typename Record, typename FormData, typename Failure>
class FakeRecords
{
public:
    explicit FakeRecords(const StaffFailureSentences &failures)
        : m_failures(failures)
    { }

    QList<Record> stored;
    bool failLoad = false;
    bool fail = false;
    std::optional<Completion<void>> loadGate;
    QStringList deletedIds;
    QList<FormData> saved; // what adds and updates were given, in order
    std::optional<Completion<void>> saveGate; // holds adds until it is set
    int loads = 0;

protected:
    QCoro::Task<QList<Record>> loadAll()
    {
        ++loads;
        if (loadGate) {
            Completion<void> gate = *loadGate;
            co_await gate;
        }
        if (failLoad)
            throw Failure(m_failures.load);
        co_return QList<Record>(stored);
    }
    QCoro::Task<Record> addOne(FormData data)
    {
        if (fail)
            throw Failure(m_failures.add);
        saved << data;
        if (saveGate) {
            Completion<void> gate = *saveGate;
            co_await gate;
        }
        Record record;
        record.id = QStringLiteral("new-%1").arg(++m_next);
        record.name = data.name;
        co_return record;
    }
    QCoro::Task<Record> updateOne(QString id, FormData data)
    {
        if (fail)
            throw Failure(m_failures.update);
        saved << data;
        Record record;
        record.id = id;
        record.name = data.name;
        co_return record;
    }
    QCoro::Task<> deleteOne(QString id)
    {
        if (fail)
            throw Failure(m_failures.remove);
        deletedIds << id;
        co_return;
    }

private:
    const StaffFailureSentences &m_failures;
    int m_next = 0;
};

class FakeDoctors final : public DoctorRepository, public FakeRecords<Doctor, DoctorFormData, DoctorFailure>
{
public:
    FakeDoctors()
        : FakeRecords(kDoctorFailures)
    { }
    QCoro::Task<QList<Doctor>> getDoctors() override { return loadAll(); }
    QCoro::Task<Doctor> addDoctor(DoctorFormData data) override { return addOne(std::move(data)); }
    QCoro::Task<Doctor> updateDoctor(QString id, DoctorFormData data) override
    {
        return updateOne(id, std::move(data));
    }
    QCoro::Task<> deleteDoctor(QString id) override { return deleteOne(id); }
};

class FakeTechnicians final : public TechnicianRepository,
                              public FakeRecords<Technician, TechnicianFormData, TechnicianFailure>
{
public:
    FakeTechnicians()
        : FakeRecords(kTechnicianFailures)
    { }
    QCoro::Task<QList<Technician>> getTechnicians() override { return loadAll(); }
    QCoro::Task<Technician> addTechnician(TechnicianFormData data) override { return addOne(std::move(data)); }
    QCoro::Task<Technician> updateTechnician(QString id, TechnicianFormData data) override
    {
        return updateOne(id, std::move(data));
    }
    QCoro::Task<> deleteTechnician(QString id) override { return deleteOne(id); }
};

} // namespace quorvel::test
