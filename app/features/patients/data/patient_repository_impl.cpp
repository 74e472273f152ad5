#include "features/patients/data/patient_repository_impl.h"

#include "core/async/on_worker.h"
#include "core/backend/repository_failures.h"
#include "core/utils/date_time.h"
#include "core/utils/row_fields.h"
#include "features/patients/data/patient_rows.h"

namespace quorvel {

namespace {

template<typename Source>
QCoro::Task<QList<Patient>> loadAll(std::shared_ptr<Source> source)
{
    if constexpr (requires { source->fetchPatientEntries(); }) {
        // A local list is turned into patients row by row as it is read.
        QCoro::Task<QList<Patient>> fetch = source->fetchPatientEntries();
        co_return co_await std::move(fetch);
    } else {
        QCoro::Task<QList<Json>> fetch = source->fetchPatients();
        QList<Json> rows = co_await std::move(fetch);
        QCoro::Task<QList<Patient>> converting = convertOnWorker(std::move(rows), &patient_rows::patientFromRow);
        co_return co_await std::move(converting);
    }
}

// A page of the list, or of the patients a search (`needle`, when not empty) picks from it.
template<typename Source>
QCoro::Task<PatientPage> loadPage(
    std::shared_ptr<Source> source, std::optional<KeyCursor> after, int limit, QString needle = {})
{
    PatientPage page;
    QStringList keys;
    if constexpr (requires { source->fetchPatientPageEntries(after, limit); }) {
        // Offline the key is the patient number and the row, as the source reads them.
        QCoro::Task<PatientPage> fetch = needle.isEmpty() ? source->fetchPatientPageEntries(after, limit)
                                                          : source->fetchPatientSearchPageEntries(needle, after, limit);
        co_return co_await std::move(fetch);
    } else {
        // Online it is the registration time, as the backend wrote it, and the id.
        QCoro::Task<QList<Json>> fetch = needle.isEmpty() ? source->fetchPatientPage(after, limit)
                                                          : source->fetchPatientSearchPage(needle, after, limit);
        QList<Json> rows = co_await std::move(fetch);
        for (const Json &row : std::as_const(rows))
            keys.append(timeAndIdKey(row_fields::text(row, "created_at"), row_fields::text(row, "id")));
        QCoro::Task<QList<Patient>> converting = convertOnWorker(std::move(rows), &patient_rows::patientFromRow);
        page.items = co_await std::move(converting);
    }
    page.next = keyCursorAfter(keys, after, limit);
    co_return page;
}

template<typename Source>
QCoro::Task<Patient> add(std::shared_ptr<Source> source, CreatePatientRequest request)
{
    QCoro::Task<Json> inserting = source->insertPatient(patient_rows::requestToInsertMap(request));
    co_return patient_rows::patientFromRow(co_await std::move(inserting));
}

template<typename Source>
QCoro::Task<Patient> update(std::shared_ptr<Source> source, QString id, CreatePatientRequest request)
{
    QCoro::Task<Json> updating = source->updatePatient(id, patient_rows::requestToUpdateMap(request));
    co_return patient_rows::patientFromRow(co_await std::move(updating));
}

template<typename Source>
QCoro::Task<> remove(std::shared_ptr<Source> source, QString id)
{
    QCoro::Task<> deleting = source->deletePatient(id);
    co_await std::move(deleting);
}

} // namespace

template<typename Source>
QCoro::Task<QList<Patient>> PatientRepositoryOver<Source>::getPatients()
{
    return guardRepository<PatientFailure>(loadAll(m_source), {kName, "getPatients"}, patient_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<PatientPage> PatientRepositoryOver<Source>::getPatientPage(std::optional<KeyCursor> after, int limit)
{
    return guardRepository<PatientFailure>(
        loadPage(m_source, std::move(after), limit), {kName, "getPatientPage"}, patient_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<PatientPage> PatientRepositoryOver<Source>::searchPatientPage(
    QString needle, std::optional<KeyCursor> after, int limit)
{
    return guardRepository<PatientFailure>(loadPage(m_source, std::move(after), limit, std::move(needle)),
        {kName, "searchPatientPage"}, patient_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<PatientCounts> PatientRepositoryOver<Source>::countPatients(QDateTime from, QDateTime to)
{
    return guardRepository<PatientFailure>(m_source->countPatients(toIsoUtc(from), toIsoUtc(to)),
        {kName, "countPatients"}, patient_failure::kLoad, kOnline);
}

template<typename Source>
QCoro::Task<Patient> PatientRepositoryOver<Source>::addPatient(CreatePatientRequest request)
{
    return guardRepository<PatientFailure>(
        add(m_source, std::move(request)), {kName, "addPatient"}, patient_failure::kAdd, kOnline);
}

template<typename Source>
QCoro::Task<Patient> PatientRepositoryOver<Source>::updatePatient(QString id, CreatePatientRequest request)
{
    return guardRepository<PatientFailure>(update(m_source, std::move(id), std::move(request)),
        {kName, "updatePatient"}, patient_failure::kUpdate, kOnline);
}

template<typename Source>
QCoro::Task<> PatientRepositoryOver<Source>::deletePatient(QString id)
{
    return guardRepository<PatientFailure>(
        remove(m_source, std::move(id)), {kName, "deletePatient"}, patient_failure::kDelete, kOnline);
}

template class PatientRepositoryOver<PatientRemoteDataSource>;
template class PatientRepositoryOver<PatientLocalDataSource>;

} // namespace quorvel
