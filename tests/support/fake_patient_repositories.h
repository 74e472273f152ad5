#pragma once

// The patients, their invoices and their registration messages in memory, for the patients controller, screen and form.

#include "core/async/completion.h"
#include "features/billing/domain/invoice.h"
#include "features/notifications/domain/notification_repository.h"
#include "features/patients/domain/patient.h"
#include "support/fake_catalogue_repositories.h"
#include "support/fake_notification_repository.h"

#include <QStringList>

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

// Patients in memory: an add numbers the patient after the highest stored number.
class FakePatients : public PatientRepository
{
public:
    QCoro::Task<QList<Patient>> getPatients() override
    {
        co_await detail::passGate(loadGate);
        if (failLoad)
            throw PatientFailure(patient_failure::kLoad);
        QList<Patient> copy = stored;
        co_return copy;
    }
    QCoro::Task<Patient> addPatient(CreatePatientRequest r) override
    {
        if (fail)
            throw PatientFailure(patient_failure::kAdd);
        ++m_next;
        Patient patient = patientOf(qPrintable(QStringLiteral("new-%1").arg(m_next)), 41 + m_next, "", {});
        apply(patient, r);
        co_return patient;
    }
    QCoro::Task<Patient> updatePatient(QString id, CreatePatientRequest r) override
    {
        if (fail)
            throw PatientFailure(patient_failure::kUpdate);
        Patient patient = patientOf(qPrintable(id), 7, "");
        for (const Patient &known : stored) {
            if (known.id == id)
                patient = known;
        }
        apply(patient, r);
        co_return patient;
    }
    QCoro::Task<> deletePatient(QString id) override
    {
        if (fail)
            throw PatientFailure(patient_failure::kDelete);
        deleted << id;
        co_return;
    }

    QList<Patient> stored;
    QStringList deleted;
    bool fail = false;
    bool failLoad = false;
    std::optional<Completion<void>> loadGate;

private:
    static void apply(Patient &patient, const CreatePatientRequest &r)
    {
        patient.fullName = r.fullName;
        patient.guardianName = r.guardianName;
        patient.age = r.age;
        patient.gender = r.gender;
        patient.mobileNumber = r.mobileNumber;
        patient.address = r.address;
        patient.doctorId = r.doctorId;
        patient.selectedTests = r.selectedTests;
    }
    int m_next = 0;
};

// Records each billing sync; `gate` holds it, `fail` refuses it as the backend would.
class FakeBilling : public BillingRepository
{
public:
    struct Sync
    {
        QString patientId;
        QList<std::pair<QString, double>> lines;
        bool paymentReceived;
    };

    QCoro::Task<QList<Invoice>> getInvoices() override
    {
        co_await detail::passGate(invoicesGate);
        ++invoiceLoads;
        QList<Invoice> copy = invoices;
        co_return copy;
    }
    QCoro::Task<Invoice> syncPatientBilling(QString patientId, QList<InvoiceItemInput> items, bool paid) override
    {
        Sync sync {patientId, {}, paid};
        for (const InvoiceItemInput &item : items)
            sync.lines.append({item.testName, item.amount});
        syncs.append(sync);
        co_await detail::passGate(gate);
        if (fail)
            throw BillingFailure(QStringLiteral("The billing service refused the invoice."));
        co_return Invoice {};
    }
    QCoro::Task<Invoice> setInvoicePaymentStatus(QString, bool) override { co_return Invoice {}; }
    QCoro::Task<Invoice> addPayment(QString, double, QString, std::optional<QString>) override { co_return Invoice {}; }
    QCoro::Task<> deleteInvoice(QString) override { co_return; }

    QList<Sync> syncs;
    QList<Invoice> invoices; // what a load of the invoice list gives, once `invoicesGate` opens
    std::optional<Completion<void>> invoicesGate;
    int invoiceLoads = 0; // loads that got past the gate
    bool fail = false;
    std::optional<Completion<void>> gate;
};

} // namespace quorvel::test
