#pragma once

#include "core/async/clock.h"
#include "core/database/local_database.h"
#include "core/utils/json.h"
#include "features/patients/domain/patient.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quorvel {

class OfflineReportVerification;
class SqlExecutor;

// The owner's patients in local_patients. Rows come back normalised: selected_tests as a list and
// the referring doctor, when the owner has that doctor, under "doctor" (id and name). Every read
// and write is scoped by the owner, so another owner's patient counts as absent.
class PatientLocalDataSource
{
public:
    // The columns a row map may hold (the schema-parity test reads them too).
    static const std::set<std::string> &dataColumns();
    PatientLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database,
        std::shared_ptr<OfflineReportVerification> verification, Clock &clock = Clock::system());
    virtual ~PatientLocalDataSource() = default;

    // Newest number first.
    virtual QCoro::Task<QList<Json>> fetchPatients();
    // The same list as patients, each made from its row as the row is read.
    virtual QCoro::Task<QList<Patient>> fetchPatientEntries();
    // At most `limit` of fetchPatientEntries, from its start or from `after` (each keyed by its
    // number and its row: timeAndRowKey of patientNumberKey and the row).
    virtual QCoro::Task<PatientPage> fetchPatientPageEntries(std::optional<KeyCursor> after, int limit);
    // The same page of the patients whose name, display id or mobile number hold `needle` (see
    // PatientRepository::searchPatientPage).
    virtual QCoro::Task<PatientPage> fetchPatientSearchPageEntries(
        QString needle, std::optional<KeyCursor> after, int limit);
    // The number is taken first, in a transaction of its own: a failed insert leaves a gap.
    virtual QCoro::Task<Json> insertPatient(Json columns);
    // The report verification snapshots are queued again in the same transaction.
    virtual QCoro::Task<Json> updatePatient(QString id, Json columns);
    // Withdraws the verification tokens of the patient's reports, then deletes the patient (its
    // reports and invoice go with it), in one transaction. A missing id is no error.
    virtual QCoro::Task<> deletePatient(QString id);
    // All of the owner's patients, those registered in [from, to) (canonical UTC times) and the
    // names of their selected tests.
    virtual QCoro::Task<PatientCounts> countPatients(QString from, QString to);

    // The rows of fetchPatients, read through `db`.
    QList<Json> listPatients(SqlExecutor &db) const;
    QList<Patient> listPatientEntries(SqlExecutor &db) const;

    const QString &ownerId() const { return m_ownerId; }

private:
    // Each row of fetchPatients, in order, as it is read; `after` (a number and a row) keeps the
    // rows after that one, `window` (a limit and an offset) reads only that part of the list, each
    // row with its `list_key`, a `needle` only the patients its search picks.
    void visitPatients(SqlExecutor &db, const std::function<void(Json &&)> &visit,
        std::optional<std::pair<qint64, qint64>> after = std::nullopt,
        std::optional<std::pair<int, int>> window = std::nullopt, const QString &needle = {}) const;
    QCoro::Task<PatientPage> readPage(std::optional<KeyCursor> after, int limit, QString needle);
    Json requireRow(SqlExecutor &db, const QString &id) const;
    Json normalizeRow(SqlExecutor &db, Json row) const;
    // A doctor deleted since the form was filled in (here or, before a sync, in another copy of
    // the data) is no doctor: the patient is saved without one, as the delete left its patients.
    void withoutDeletedDoctor(SqlExecutor &db, SqlRow &row) const;
    static Json encodeSelectedTests(Json columns);

    QString m_ownerId;
    std::shared_ptr<LocalDatabaseAccess> m_database;
    std::shared_ptr<OfflineReportVerification> m_verification;
    Clock &m_clock;
};

} // namespace quorvel
