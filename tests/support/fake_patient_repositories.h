#pragma once

// The patients, their invoices and their registration messages in memory, for the patients controller, screen and form.

#include "core/async/completion.h"
#include "features/billing/domain/invoice.h"
#include "features/notifications/domain/notification_repository.h"
#include "features/patients/domain/patient.h"
#include "support/fake_catalogue_repositories.h"
#include "support/fake_finance_repositories.h"
#include "support/fake_notification_repository.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

namespace quorvel::test {

// A catalogue test of that name (its id too) and price.
inline LabTest catalogueTest(const char *name, std::optional<double> price)
{
    LabTest test;
    test.id = QString::fromUtf8(name);
    test.name = QString::fromUtf8(name);
    test.price = price;
    return test;
}

inline Patient patientOf(const char *id, qint64 number, const char *name, QStringList tests = {})
{
    Patient patient;
    patient.id = QString::fromUtf8(id);
    patient.patientNumber = number;
    patient.fullName = QString::fromUtf8(name);
    patient.age = 34;
    patient.gender = QStringLiteral("Female");
    patient.selectedTests = std::move(tests);
    patient.createdAt = QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC);
    return patient;
}

// The ids of `patients`, in order.
inline QStringList patientIds(const QList<Patient> &patients)
{
    QStringList ids;
    for (const Patient &patient : patients)
        ids << patient.id;
    return ids;
}

// Patients in memory, kept as the stores keep them: an add numbers the patient after the highest
// stored number and lists it first; an edit changes the stored patient (its number, time and
// date of birth stay) and fails for an id it does not hold; a delete takes the patient out.
// Doctors' names are joined in from `doctorNames`, the doctors this lab has. A read takes the list
// as it stands when it begins and answers once `loadGate` opens; the pages after the first wait
// for `pageGate` too, and fail while `failPages`.
class FakePatients : public PatientRepository
{
public:
    QCoro::Task<QList<Patient>> getPatients() override
    {
        QList<Patient> copy = stored;
        co_await detail::passGate(loadGate);
        if (failLoad)
            throw PatientFailure(patient_failure::kLoad);
        co_return copy;
    }
    QCoro::Task<PatientPage> getPatientPage(std::optional<KeyCursor> after, int limit) override
    {
        if (after) {
            co_await detail::passGate(pageGate);
            if (failPages)
                throw PatientFailure(patient_failure::kLoad);
        } else {
            ++firstPageReads;
            firstPageLimit = limit;
        }
        QCoro::Task<PatientPage> cutting = PatientRepository::getPatientPage(std::move(after), limit);
        co_return co_await std::move(cutting);
    }
    QCoro::Task<Patient> addPatient(CreatePatientRequest r) override
    {
        if (fail)
            throw PatientFailure(patient_failure::kAdd);
        qint64 highest = 0;
        for (const Patient &known : stored)
            highest = std::max(highest, known.patientNumber);
        Patient patient = patientOf(qPrintable(QStringLiteral("new-%1").arg(++m_next)), highest + 1, "", {});
        apply(patient, r);
        stored.prepend(patient);
        co_return patient;
    }
    QCoro::Task<Patient> updatePatient(QString id, CreatePatientRequest r) override
    {
        if (fail)
            throw PatientFailure(patient_failure::kUpdate);
        for (Patient &known : stored) {
            if (known.id == id) {
                apply(known, r);
                Patient copy = known;
                co_return copy;
            }
        }
        throw PatientFailure(patient_failure::kUpdate);
    }
    QCoro::Task<> deletePatient(QString id) override
    {
        if (fail)
            throw PatientFailure(patient_failure::kDelete);
        deleted << id;
        stored.removeIf([&](const Patient &patient) { return patient.id == id; });
        co_return;
    }

    QList<Patient> stored;
    QHash<QString, QString> doctorNames; // by doctor id
    QStringList deleted;
    int firstPageReads = 0;
    int firstPageLimit = 0; // how many rows the last read of the first page asked for
    bool fail = false;
    bool failLoad = false;
    bool failPages = false;
    std::optional<Completion<void>> loadGate;
    std::optional<Completion<void>> pageGate;

private:
    void apply(Patient &patient, const CreatePatientRequest &r) const
    {
        patient.fullName = r.fullName;
        patient.guardianName = r.guardianName;
        patient.age = r.age;
        patient.gender = r.gender;
        patient.mobileNumber = r.mobileNumber;
        patient.address = r.address;
        if (r.dateOfBirth)
            patient.dateOfBirth = QDateTime(*r.dateOfBirth, QTime(0, 0), Qt::UTC);
        patient.doctorId = r.doctorId;
        patient.doctorName = r.doctorId && doctorNames.contains(*r.doctorId)
            ? std::optional<QString>(doctorNames.value(*r.doctorId))
            : std::nullopt;
        patient.selectedTests = r.selectedTests;
    }
    int m_next = 0;
};

// The billing in memory (FakeBillingRepository), noting each sync; `gate` holds a sync, `fail`
// refuses it as the backend would.
class FakeBilling : public FakeBillingRepository
{
public:
    struct Sync
    {
        QString patientId;
        QList<std::pair<QString, double>> lines;
        bool paymentReceived;
    };

    QCoro::Task<Invoice> syncPatientBilling(QString patientId, QList<InvoiceItemInput> items, bool paid) override
    {
        Sync sync {patientId, {}, paid};
        for (const InvoiceItemInput &item : items)
            sync.lines.append({item.testName, item.amount});
        syncs.append(sync);
        co_await detail::passGate(gate);
        if (fail)
            throw BillingFailure(QStringLiteral("The billing service refused the invoice."));
        QCoro::Task<Invoice> keeping = FakeBillingRepository::syncPatientBilling(patientId, items, paid);
        co_return co_await std::move(keeping);
    }

    QList<Sync> syncs;
    bool fail = false;
    std::optional<Completion<void>> gate;
};

} // namespace quorvel::test
