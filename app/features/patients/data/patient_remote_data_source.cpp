/*
 * Reads and writes the signed-in user's rows in the backend patients table through PostgREST
 * queries. listed builds the owner-filtered, newest-first query that the full list, pages and
 * searches all extend, so they share one order and one row shape. Inserts and updates go through
 * writeOne, which makes at most two attempts: after the backend refuses a deleted doctor, the row
 * is written again with no doctor. countPatients makes two requests, a count and a read of the
 * span's test lists.
 */
#include "features/patients/data/patient_remote_data_source.h"

#include "core/backend/backend_errors.h"
#include "core/backend/postgrest_query.h"
#include "core/utils/search_text.h"

namespace quorvel {

namespace {

// Shared by the owned-table helper and the insert and update queries.
const QString kPatients = QStringLiteral("patients");

// Lists and writes both select this, so a written row comes back shaped like a listed one, doctor
// included.
QString selectText()
{
    return QString::fromLatin1(PatientRemoteDataSource::kSelect);
}

} // namespace

// Members are initialised in declaration order, so m_client copies the pointer before it is moved
// into m_patients.
PatientRemoteDataSource::PatientRemoteDataSource(std::shared_ptr<BackendClient> client)
    : m_client(client)
    , m_patients(std::move(client), {kPatients, QStringLiteral("created_at"), false, false})
{ }

PostgrestQuery PatientRemoteDataSource::listed() const
{
    // The id orders patients registered at one time, so that a page ends where the next begins.
    return m_patients.mine(selectText())
        .order(QStringLiteral("created_at"), OrderOptions {false})
        .order(QStringLiteral("id"), OrderOptions {false});
}

QCoro::Task<QList<Json>> PatientRemoteDataSource::fetchPatients()
{
    const PostgrestQuery query = listed();
    QCoro::Task<QList<Json>> listing = query.rows();
    co_return co_await std::move(listing);
}

QCoro::Task<QList<Json>> PatientRemoteDataSource::fetchPatientPage(std::optional<KeyCursor> after, int limit)
{
    const PostgrestQuery query = listed().pageFrom(QStringLiteral("created_at"), after, limit);
    QCoro::Task<QList<Json>> listing = query.rows();
    co_return co_await std::move(listing);
}

QCoro::Task<QList<Json>> PatientRemoteDataSource::fetchPatientSearchPage(
    QString needle, std::optional<KeyCursor> after, int limit)
{
    // A row matches when any one of these columns holds the pattern, case-insensitively through
    // ilike; for example, "ram" picks a patient named "Ramesh".
    const QStringList searched {
        QStringLiteral("full_name"), QStringLiteral("display_id"), QStringLiteral("mobile_number")};
    const PostgrestQuery query
        = listed().ilikeAny(searched, restContainsPattern(needle)).pageFrom(QStringLiteral("created_at"), after, limit);
    QCoro::Task<QList<Json>> listing = query.rows();
    co_return co_await std::move(listing);
}

// Example: three rows in the span with test lists [a, b], [] and none give registered 3 and tests
// 2; total counts every owned row, whatever its date.
QCoro::Task<PatientCounts> PatientRemoteDataSource::countPatients(QString from, QString to)
{
    PatientCounts counts;
    const PostgrestQuery all = m_patients.mine(QStringLiteral("id"));
    QCoro::Task<qint64> counting = all.count();
    counts.total = co_await std::move(counting);
    const PostgrestQuery span = m_patients.mine(QStringLiteral("selected_tests"))
                                    .gte(QStringLiteral("created_at"), from)
                                    .lt(QStringLiteral("created_at"), to);
    QCoro::Task<Json> reading = span.execute();
    const Json rows = co_await std::move(reading);
    // A row without an array still counts as registered, but adds no tests.
    for (const Json &row : rows) {
        ++counts.registered;
        const auto tests = row.find("selected_tests");
        if (tests != row.end() && tests->is_array())
            counts.tests += qint64(tests->size());
    }
    co_return counts;
}

bool PatientRemoteDataSource::droppedDeletedDoctor(const std::exception_ptr &failure, Json &columns)
{
    const auto doctor = columns.find("doctor_id");
    // With no doctor, or one already cleared, this returns false, so a second refusal after the
    // retry reaches the caller.
    if (doctor == columns.end() || doctor->is_null())
        return false;
    try {
        // The failure is rethrown here only to test its type and code.
        std::rethrow_exception(failure);
    } catch (const PostgrestError &e) {
        // 23503: a foreign key refused the row. It is the doctor's when the missing key is in the
        // doctors table ("Key is not present in table "doctors"."; the table's name stands in every
        // language the server may answer in, the key's values only where the user may read them).
        // Any other key's refusal (a report or bill still pointing at the patient) reaches the
        // caller with the doctor untouched.
        if (e.code() != QStringLiteral("23503") || !e.details().contains(QLatin1String("doctors")))
            return false;
    } catch (...) {
        return false;
    }
    *doctor = nullptr;
    return true;
}

QCoro::Task<Json> PatientRemoteDataSource::writeOne(Json columns, std::function<PostgrestQuery(Json)> query)
{
    while (true) {
        std::exception_ptr failure;
        try {
            // Built again for each attempt from the current columns, which may have lost their
            // doctor.
            const PostgrestQuery write = query(columns);
            QCoro::Task<Json> run = write.single();
            co_return co_await std::move(run);
        } catch (...) {
            // Kept until the handler has ended; if it is not the doctor's refusal, the original
            // exception is rethrown unchanged.
            failure = std::current_exception();
        }
        if (!droppedDeletedDoctor(failure, columns))
            std::rethrow_exception(failure);
    }
}

QCoro::Task<Json> PatientRemoteDataSource::insertPatient(Json columns)
{
    columns["owner_id"] = requireUserId();
    // The lambda holds its own shared pointer to the client rather than this, since writeOne is
    // static.
    std::shared_ptr<BackendClient> client = m_client;
    return writeOne(std::move(columns),
        [client](Json row) { return client->from(kPatients).insert(std::move(row)).select(selectText()); });
}

QCoro::Task<Json> PatientRemoteDataSource::updatePatient(QString id, Json columns)
{
    // Taken once, so both attempts filter on the same owner.
    const QString userId = requireUserId();
    std::shared_ptr<BackendClient> client = m_client;
    return writeOne(std::move(columns), [client, id, userId](Json row) {
        return client->from(kPatients)
            .update(std::move(row))
            .eq(QStringLiteral("id"), id)
            .eq(QStringLiteral("owner_id"), userId)
            .select(selectText());
    });
}

QCoro::Task<> PatientRemoteDataSource::deletePatient(QString id)
{
    // Not routed through writeOne, so it never retries without a doctor.
    return m_patients.remove(std::move(id));
}

} // namespace quorvel
