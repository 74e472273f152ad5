#include "features/patients/data/patient_local_data_source.h"

#include "core/database/local_counters.h"
#include "core/database/local_id_generator.h"
#include "core/database/local_reads.h"
#include "core/database/sql_json.h"
#include "core/utils/date_time.h"
#include "core/utils/list_pages.h"
#include "core/utils/row_fields.h"
#include "core/utils/search_text.h"
#include "core/verification/report_verification.h"
#include "features/patients/data/patient_rows.h"

#include <set>
#include <stdexcept>

namespace quorvel {

namespace {

const QString kPatients = QStringLiteral("local_patients");
// What a column map from the repository may hold; nothing else reaches the SQL.
const std::set<std::string> kDataColumns {"full_name", "guardian_name", "age", "gender", "mobile_number", "address",
    "date_of_birth", "doctor_id", "selected_tests"};

} // namespace

const std::set<std::string> &PatientLocalDataSource::dataColumns()
{
    return kDataColumns;
}

PatientLocalDataSource::PatientLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database,
    std::shared_ptr<OfflineReportVerification> verification, Clock &clock)
    : m_ownerId(std::move(ownerId))
    , m_database(std::move(database))
    , m_verification(std::move(verification))
    , m_clock(clock)
{ }

Json PatientLocalDataSource::encodeSelectedTests(Json columns)
{
    const auto tests = columns.find("selected_tests");
    if (tests != columns.end() && !tests->is_null())
        *tests = tests->dump();
    return columns;
}

Json PatientLocalDataSource::normalizeRow(SqlExecutor &db, Json row) const
{
    const auto tests = row.find("selected_tests");
    if (tests != row.end() && tests->is_string())
        *tests = Json::parse(tests->get<std::string>());
    const auto doctorId = row.find("doctor_id");
    if (doctorId != row.end() && doctorId->is_string()) {
        // Ordered, so that a second row of one id (an import gone wrong) cannot make it fail.
        const auto doctor = db.queryFirst(QStringLiteral("select id, name from local_doctors where id = ? and "
                                                         "owner_id = ? order by created_at, rowid limit 1"),
            {doctorId->get<QString>(), m_ownerId});
        if (doctor)
            row["doctor"] = sqlRowToJson(*doctor);
    }
    return row;
}

void PatientLocalDataSource::withoutDeletedDoctor(SqlExecutor &db, SqlRow &row) const
{
    if (!row.contains(QStringLiteral("doctor_id")))
        return;
    const std::optional<QString> doctorId = row.text(QStringLiteral("doctor_id"));
    if (!doctorId)
        return;
    const auto doctor = db.queryFirst(
        QStringLiteral("select 1 from local_doctors where id = ? and owner_id = ? limit 1"), {*doctorId, m_ownerId});
    if (!doctor)
        row.set(QStringLiteral("doctor_id"), nullptr);
}

Json PatientLocalDataSource::requireRow(SqlExecutor &db, const QString &id) const
{
    const auto row = db.queryFirst(
        QStringLiteral("select * from local_patients where id = ? and owner_id = ? order by rowid limit 1"),
        {id, m_ownerId});
    if (!row)
        throw std::runtime_error("local_patients row missing for " + id.toStdString());
    return normalizeRow(db, sqlRowToJson(*row));
}

void PatientLocalDataSource::visitPatients(SqlExecutor &db, const std::function<void(Json &&)> &visit,
    std::optional<std::pair<qint64, qint64>> after, std::optional<std::pair<int, int>> window,
    const QString &needle) const
{
    // The doctors come with the one statement: a look-up per patient made a big lab's list slow.
    std::optional<SqlJsonColumns> columns;
    int doctorId = -1;
    int doctorName = -1;
    int listRow = -1;
    SqlParams args {m_ownerId};
    if (after) {
        args.push_back(SqlValue(after->first));
        args.push_back(SqlValue(after->second));
    }
    QString search;
    if (!needle.isEmpty()) {
        // A look at each row, newest first, until the page is full: no index holds parts of texts.
        search = QStringLiteral(" and (p.full_name like ? escape '\\' or %1 like ? escape '\\' or "
                                "p.mobile_number like ? escape '\\')")
                     .arg(sqlDisplayIdExpression(QStringLiteral("pt-"), QStringLiteral("p.patient_number")));
        const QString pattern = sqlContainsPattern(needle);
        for (int i = 0; i < 3; ++i)
            args.push_back(SqlValue(pattern));
    }
    if (window) {
        args.push_back(SqlValue(qint64(window->first)));
        args.push_back(SqlValue(qint64(window->second)));
    }
    // A page's rows carry their key: the number, then the row (the list's order), so that the
    // next page goes on past the very row this one ended with.
    db.forEachRow(QStringLiteral("select p.*, d.id as list_doctor_id, d.name as list_doctor_name%4 from "
                                 "local_patients p left join local_doctors d on d.id = p.doctor_id and "
                                 "d.owner_id = p.owner_id where p.owner_id = ?%1%2 order by "
                                 "p.patient_number desc, p.rowid desc%3")
                      .arg(after ? QStringLiteral(" and (p.patient_number, p.rowid) < (?, ?)") : QString(), search,
                          window ? QStringLiteral(" limit ? offset ?") : QString(),
                          window ? QStringLiteral(", p.rowid as list_row") : QString()),
        args, [&](const SqlRow &sqlRow) {
            if (!columns) {
                // The patient's own columns come first, then the doctor's.
                columns.emplace(sqlRow.columns());
                doctorId = columns->indexOf(QStringLiteral("list_doctor_id"));
                doctorName = columns->indexOf(QStringLiteral("list_doctor_name"));
                listRow = columns->indexOf(QStringLiteral("list_row"));
            }
            Json row = columns->object(sqlRow, doctorId);
            const auto tests = row.find("selected_tests");
            if (tests != row.end() && tests->is_string())
                *tests = Json::parse(tests->get<std::string>());
            if (!sqlRow.at(doctorId).isNull())
                row["doctor"] = Json {
                    {"id", sqlValueToJson(sqlRow.at(doctorId))}, {"name", sqlValueToJson(sqlRow.at(doctorName))}};
            if (listRow >= 0) {
                const auto number = row.find("patient_number");
                row["list_key"] = timeAndRowKey(
                    patientNumberKey(number != row.end() && number->is_number_integer() ? number->get<qint64>() : 0),
                    sqlRow.at(listRow).integer().value_or(0));
            }
            visit(std::move(row));
        });
}

QList<Json> PatientLocalDataSource::listPatients(SqlExecutor &db) const
{
    QList<Json> out;
    visitPatients(db, [&out](Json &&row) { out.append(std::move(row)); });
    return out;
}

QList<Patient> PatientLocalDataSource::listPatientEntries(SqlExecutor &db) const
{
    // Each row becomes its patient as it is read, so a big lab's rows never stand all at once
    // as JSON.
    QList<Patient> out;
    visitPatients(db, [&out](Json &&row) { out.append(patient_rows::patientFromRow(row)); });
    return out;
}

QCoro::Task<QList<Patient>> PatientLocalDataSource::fetchPatientEntries()
{
    QList<Patient> entries;
    QCoro::Task<> reading
        = LocalReads::run(m_database, [this, &entries](SqlExecutor &db) { entries = listPatientEntries(db); });
    co_await std::move(reading);
    co_return entries;
}

QCoro::Task<PatientPage> PatientLocalDataSource::fetchPatientPageEntries(std::optional<KeyCursor> after, int limit)
{
    return readPage(std::move(after), limit, QString());
}

QCoro::Task<PatientPage> PatientLocalDataSource::fetchPatientSearchPageEntries(
    QString needle, std::optional<KeyCursor> after, int limit)
{
    return readPage(std::move(after), limit, std::move(needle));
}

QCoro::Task<PatientPage> PatientLocalDataSource::readPage(std::optional<KeyCursor> after, int limit, QString needle)
{
    // Past the very row the last page ended with, by its number and then its row: the index of
    // the owner's numbers finds the place, however deep in the list it lies, and a row deleted
    // meanwhile (that one or another) moves nothing.
    std::optional<std::pair<qint64, qint64>> from;
    if (after) {
        const auto at = splitTimeAndRowKey(after->key);
        bool ok = false;
        const qint64 number = at ? at->first.toLongLong(&ok) : 0;
        if (!ok)
            throw std::invalid_argument("not a patient list key: " + after->key.toStdString());
        from = std::pair {number, at->second};
    }
    const std::pair<int, int> window {limit, 0};
    PatientPage page;
    QStringList keys;
    QCoro::Task<> reading = LocalReads::run(m_database, [&](SqlExecutor &db) {
        visitPatients(
            db,
            [&](Json &&row) {
                keys.append(row_fields::text(row, "list_key"));
                page.items.append(patient_rows::patientFromRow(row));
            },
            from, window, needle);
    });
    co_await std::move(reading);
    page.next = keyCursorAfter(keys, after, limit);
    co_return page;
}

QCoro::Task<QList<Json>> PatientLocalDataSource::fetchPatients()
{
    QList<Json> rows;
    QCoro::Task<> reading = LocalReads::run(m_database, [this, &rows](SqlExecutor &db) { rows = listPatients(db); });
    co_await std::move(reading);
    co_return rows;
}

QCoro::Task<PatientCounts> PatientLocalDataSource::countPatients(QString from, QString to)
{
    PatientCounts counts;
    QCoro::Task<> reading = LocalReads::run(m_database, [&](SqlExecutor &db) {
        counts.total
            = db.queryValue(QStringLiteral("select count(*) from local_patients where owner_id = ?"), {m_ownerId})
                  .integer()
                  .value_or(0);
        // Times are stored in one canonical UTC form, so their texts order as the times do.
        const auto span = db.queryFirst(QStringLiteral("select count(*) as registered, "
                                                       "coalesce(sum(json_array_length(selected_tests)), 0) as tests "
                                                       "from local_patients where owner_id = ? and created_at >= ? "
                                                       "and created_at < ?"),
            {m_ownerId, from, to});
        counts.registered = span->integer(QStringLiteral("registered")).value_or(0);
        counts.tests = span->integer(QStringLiteral("tests")).value_or(0);
    });
    co_await std::move(reading);
    co_return counts;
}

QCoro::Task<Json> PatientLocalDataSource::insertPatient(Json columns)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    const QString id = LocalIdGenerator::generate();
    const qint64 number = LocalCounters::nextValueIn(*db, QString::fromLatin1(LocalCounters::kPatientNumber));
    SqlRow row = jsonObjectToSqlRow(encodeSelectedTests(std::move(columns)), kDataColumns);
    row.set(QStringLiteral("id"), id);
    row.set(QStringLiteral("owner_id"), m_ownerId);
    row.set(QStringLiteral("patient_number"), number);
    row.set(QStringLiteral("created_at"), toIsoUtc(m_clock.now()));
    // The row is read back before the commit: a save that reports a failure must not have
    // written the patient (saving again would register them twice).
    co_return db->transaction([&](SqlTransaction &txn) {
        withoutDeletedDoctor(txn, row);
        txn.insert(kPatients, row);
        return requireRow(txn, id);
    });
}

QCoro::Task<Json> PatientLocalDataSource::updatePatient(QString id, Json columns)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    SqlRow row = jsonObjectToSqlRow(encodeSelectedTests(std::move(columns)), kDataColumns);
    co_return db->transaction([&](SqlTransaction &txn) {
        withoutDeletedDoctor(txn, row);
        if (txn.update(kPatients, row, QStringLiteral("id = ? and owner_id = ?"), {id, m_ownerId}) != 1)
            throw std::runtime_error("no local_patients row " + id.toStdString() + " to update");
        m_verification->refreshForPatient(txn, m_ownerId, id);
        return requireRow(txn, id);
    });
}

QCoro::Task<> PatientLocalDataSource::deletePatient(QString id)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    db->transaction([&](SqlTransaction &txn) {
        // While the reports still exist: the delete takes them away.
        m_verification->withdrawForPatient(txn, m_ownerId, id);
        txn.remove(kPatients, QStringLiteral("id = ? and owner_id = ?"), {id, m_ownerId});
    });
}

} // namespace quorvel
