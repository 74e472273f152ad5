#pragma once

#include "core/backend/backend_client.h"
#include "core/backend/remote_owned_table.h"
#include "core/utils/json.h"
#include "features/patients/domain/patient.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

// The signed-in lab's patients in the backend table patients, each with its referring doctor
// embedded under "doctor" (id and name). Each operation takes the signed-in user's id before any
// request (none is sent without a session) and filters on it; new rows carry it.
class PatientRemoteDataSource
{
public:
    explicit PatientRemoteDataSource(std::shared_ptr<BackendClient> client);
    virtual ~PatientRemoteDataSource() = default;

    static constexpr const char *kSelect = "*, doctor:doctors(id, name)";

    // Newest registration first (patients registered at one time in the order of their ids).
    virtual QCoro::Task<QList<Json>> fetchPatients();
    // At most `limit` rows of fetchPatients, from its start or from `after` (keyed by the row's
    // created_at text).
    virtual QCoro::Task<QList<Json>> fetchPatientPage(std::optional<KeyCursor> after, int limit);
    // The same page of the patients whose name, display id or mobile number hold `needle`, picked
    // by the backend (see PatientRepository::searchPatientPage).
    virtual QCoro::Task<QList<Json>> fetchPatientSearchPage(QString needle, std::optional<KeyCursor> after, int limit);
    // The backend numbers the patient; the row comes back with its doctor.
    virtual QCoro::Task<Json> insertPatient(Json columns);
    // The backend's error when the user has no patient with this id.
    virtual QCoro::Task<Json> updatePatient(QString id, Json columns);
    // What goes with the patient (reports, invoice) is the backend's business.
    virtual QCoro::Task<> deletePatient(QString id);
    // Counted by the backend; only the span's test lists are sent.
    virtual QCoro::Task<PatientCounts> countPatients(QString from, QString to);

private:
    QString requireUserId() const { return m_client->requireUserId(); }
    // Whether `failure` is the backend refusing the patient's doctor as missing (a doctor deleted
    // since the form was filled in, here or on another PC); the columns then hold no doctor, to be
    // written again, as the delete left the doctor's patients.
    static bool droppedDeletedDoctor(const std::exception_ptr &failure, Json &columns);
    // The one row `query` writes with the columns, written again without a deleted doctor.
    static QCoro::Task<Json> writeOne(Json columns, std::function<PostgrestQuery(Json)> query);
    // The owner's patients with their doctors, in the list's order.
    PostgrestQuery listed() const;

    std::shared_ptr<BackendClient> m_client;
    RemoteOwnedTable m_patients;
};

} // namespace quorvel
