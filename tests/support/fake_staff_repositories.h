#pragma once

// The doctors and technicians registries in memory, for the controllers and the screens; they
// answer to the registries' contract (staff_repository_contract_test.cpp).

#include "core/async/clock.h"
#include "core/async/completion.h"
#include "core/utils/date_time.h"
#include "features/doctors/data/doctor_data.h"
#include "features/technicians/data/technician_data.h"

#include <QImage>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace quorvel::test {

// A registry in memory, kept as the stores keep it: rows written and read through the registry's
// own column mapping, listed by name in byte order, an update or a picture the store could not
// take fails with the registry's sentence and changes nothing, a delete of an unknown id is no
// error. `failLoad` and `fail` make the operations fail with the registry's own sentences;
// `loadGate` holds loads until it is set. Times come from `clock` when one is given.
template<typename Rows>
class FakeRecords
{
public:
    using Record = typename Rows::Record;
    using FormData = typename Rows::FormData;
    using Failure = typename Rows::Failure;

    QList<Record> stored;
    bool failLoad = false;
    bool fail = false;
    std::optional<Completion<void>> loadGate;
    QStringList deletedIds;
    QList<FormData> saved; // what adds and updates were given, in order
    std::optional<Completion<void>> saveGate; // holds adds until it is set
    int loads = 0;
    const Clock *clock = nullptr;

protected:
    QCoro::Task<QList<Record>> loadAll()
    {
        ++loads;
        if (loadGate) {
            Completion<void> gate = *loadGate;
            co_await gate;
        }
        if (failLoad)
            throw Failure(Rows::failures().load);
        co_return QList<Record>(stored);
    }
    QCoro::Task<Record> addOne(FormData data)
    {
        if (fail)
            throw Failure(Rows::failures().add);
        saved << data;
        if (saveGate) {
            Completion<void> gate = *saveGate;
            co_await gate;
        }
        Json row = Rows::formColumns(data);
        row["id"] = QStringLiteral("new-%1").arg(++m_next);
        row["created_at"] = toIsoUtc(clock ? clock->now() : QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC));
        row["signature_path"] = signaturePath(data, std::nullopt, Rows::failures().add);
        co_return place(Rows::fromRow(row));
    }
    QCoro::Task<Record> updateOne(QString id, FormData data)
    {
        if (fail)
            throw Failure(Rows::failures().update);
        saved << data;
        const auto known = std::find_if(stored.begin(), stored.end(), [&](const Record &r) { return r.id == id; });
        if (known == stored.end())
            throw Failure(Rows::failures().update);
        Json row = Rows::formColumns(data);
        row["id"] = id;
        row["created_at"] = toIsoUtc(known->createdAt);
        row["signature_path"] = signaturePath(data, known->signaturePath, Rows::failures().update);
        const Record changed = Rows::fromRow(row);
        stored.erase(known);
        co_return place(changed);
    }
    QCoro::Task<> deleteOne(QString id)
    {
        if (fail)
            throw Failure(Rows::failures().remove);
        deletedIds << id;
        stored.removeIf([&](const Record &r) { return r.id == id; });
        co_return;
    }

private:
    // A new picture gets a path of its own, a removal none; otherwise the stored one stays.
    Json signaturePath(const FormData &data, const std::optional<QString> &current, const QString &failure)
    {
        if (data.signatureBytes) {
            if (QImage::fromData(*data.signatureBytes).isNull())
                throw Failure(failure);
            return QStringLiteral("signature-%1.png").arg(++m_pictures);
        }
        if (data.removeSignature || !current)
            return nullptr;
        return *current;
    }
    // Keeps the record where the stores list it: by name, in byte order.
    Record place(const Record &record)
    {
        const auto after = std::find_if(
            stored.begin(), stored.end(), [&](const Record &r) { return QString::compare(r.name, record.name) > 0; });
        stored.insert(after, record);
        return record;
    }

    int m_next = 0;
    int m_pictures = 0;
};

class FakeDoctors final : public DoctorRepository, public FakeRecords<DoctorRows>
{
public:
    QCoro::Task<QList<Doctor>> getDoctors() override { return loadAll(); }
    QCoro::Task<Doctor> addDoctor(DoctorFormData data) override { return addOne(std::move(data)); }
    QCoro::Task<Doctor> updateDoctor(QString id, DoctorFormData data) override
    {
        return updateOne(id, std::move(data));
    }
    QCoro::Task<> deleteDoctor(QString id) override { return deleteOne(id); }
};

class FakeTechnicians final : public TechnicianRepository, public FakeRecords<TechnicianRows>
{
public:
    QCoro::Task<QList<Technician>> getTechnicians() override { return loadAll(); }
    QCoro::Task<Technician> addTechnician(TechnicianFormData data) override { return addOne(std::move(data)); }
    QCoro::Task<Technician> updateTechnician(QString id, TechnicianFormData data) override
    {
        return updateOne(id, std::move(data));
    }
    QCoro::Task<> deleteTechnician(QString id) override { return deleteOne(id); }
};

} // namespace quorvel::test
