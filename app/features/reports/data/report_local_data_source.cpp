#include "features/reports/data/report_local_data_source.h"

#include "core/database/local_id_generator.h"
#include "core/database/local_reads.h"
#include "core/database/sql_json.h"
#include "core/utils/date_time.h"
#include "core/utils/display_ids.h"
#include "core/utils/row_fields.h"
#include "core/utils/search_text.h"
#include "core/verification/report_verification.h"
#include "features/reports/domain/report_repository.h"

#include <stdexcept>

namespace quorvel {

namespace {

const QString kResults = QStringLiteral("local_report_results");
const QString kCompleted = QStringLiteral("Completed");
const std::set<std::string> kResultColumns {"parameter_name", "unit", "reference_range", "result_value", "result_flag"};

Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

const LocalOwnedTable::Options &ReportLocalDataSource::tableOptions()
{
    static const LocalOwnedTable::Options options {QStringLiteral("local_reports"),
        {"patient_id", "test_name", "status", "technician_id", "result_entered_at"},
        QStringLiteral("created_at desc, rowid desc")};
    return options;
}

const std::set<std::string> &ReportLocalDataSource::resultColumns()
{
    return kResultColumns;
}

ReportLocalDataSource::ReportLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database,
    std::shared_ptr<OfflineReportVerification> verification, Clock &clock)
    : m_reports(tableOptions(), std::move(ownerId), std::move(database), clock)
    , m_verification(std::move(verification))
{ }

std::optional<Json> ReportLocalDataSource::firstRow(SqlExecutor &db, const QString &sql, const QString &id) const
{
    const auto row = db.queryFirst(sql, {id, ownerId()});
    if (!row)
        return std::nullopt;
    return sqlRowToJson(*row);
}

Json ReportLocalDataSource::fetchFullPatient(SqlExecutor &db, const QString &patientId) const
{
    auto patient
        = firstRow(db, QStringLiteral("select * from local_patients where id = ? and owner_id = ? limit 1"), patientId);
    if (!patient)
        throw std::runtime_error("Patient " + patientId.toStdString() + " not found.");
    (*patient)["doctor"] = nullptr;
    if (const auto doctorId = row_fields::textOrNone(*patient, "doctor_id")) {
        const auto doctor = firstRow(db,
            QStringLiteral("select name, designation, qualifications, signature_path from local_doctors where id = ? "
                           "and owner_id = ? limit 1"),
            *doctorId);
        if (doctor)
            (*patient)["doctor"] = *doctor;
    }
    return *patient;
}

std::optional<QString> ReportLocalDataSource::fetchTechnicianName(
    SqlExecutor &db, const std::optional<QString> &technicianId) const
{
    if (!technicianId)
        return std::nullopt;
    const auto technician = firstRow(
        db, QStringLiteral("select name from local_technicians where id = ? and owner_id = ? limit 1"), *technicianId);
    return technician ? row_fields::textOrNone(*technician, "name") : std::nullopt;
}

std::optional<Json> ReportLocalDataSource::findReport(
    SqlExecutor &db, const QString &patientId, const QString &testName) const
{
    // The oldest of the pair, should an imported copy ever have made a second one.
    const auto row = db.queryFirst(QStringLiteral("select * from local_reports where owner_id = ? and patient_id = ? "
                                                  "and test_name = ? order by created_at, rowid limit 1"),
        {ownerId(), patientId, testName});
    if (!row)
        return std::nullopt;
    return sqlRowToJson(*row);
}

Json ReportLocalDataSource::results(SqlExecutor &db, const QString &reportId) const
{
    Json out = Json::array();
    for (const SqlRow &row : db.query(QStringLiteral("select * from local_report_results where report_id = ? and "
                                                     "owner_id = ? order by rowid"),
             {reportId, ownerId()}))
        out.push_back(sqlRowToJson(row));
    return out;
}

void ReportLocalDataSource::visitReports(SqlExecutor &db, const std::function<void(Json &&)> &visit,
    const QString &filter, const SqlParams &filterArgs) const
{
    // One statement for the whole list: a look-up per row made a big lab's list take minutes.
    // The joins keep every look-up inside the owner's rows, as the single look-ups did.
    SqlParams args {ownerId()};
    args.insert(args.end(), filterArgs.begin(), filterArgs.end());
    std::optional<SqlJsonColumns> columns;
    int patientId = -1;
    int patientName = -1;
    int patientNumber = -1;
    int patientCreated = -1;
    int doctorId = -1;
    int doctorName = -1;
    int technicianName = -1;
    db.forEachRow(QStringLiteral("select r.*, p.id as list_patient_id, p.full_name as list_patient_name, "
                                 "p.patient_number as list_patient_number, p.created_at as list_patient_created_at, "
                                 "d.id as list_doctor_id, d.name as list_doctor_name, t.name as list_technician_name "
                                 "from local_reports r "
                                 "left join local_patients p on p.id = r.patient_id and p.owner_id = r.owner_id "
                                 "left join local_doctors d on d.id = p.doctor_id and d.owner_id = r.owner_id "
                                 "left join local_technicians t on t.id = r.technician_id and t.owner_id = r.owner_id "
                                 "where r.owner_id = ?%1 order by r.created_at desc, r.rowid desc")
                      .arg(filter),
        args, [&](const SqlRow &sqlRow) {
            if (!columns) {
                // The report's own columns come first, then the looked-up ones.
                columns.emplace(sqlRow.columns());
                patientId = columns->indexOf(QStringLiteral("list_patient_id"));
                patientName = columns->indexOf(QStringLiteral("list_patient_name"));
                patientNumber = columns->indexOf(QStringLiteral("list_patient_number"));
                patientCreated = columns->indexOf(QStringLiteral("list_patient_created_at"));
                doctorId = columns->indexOf(QStringLiteral("list_doctor_id"));
                doctorName = columns->indexOf(QStringLiteral("list_doctor_name"));
                technicianName = columns->indexOf(QStringLiteral("list_technician_name"));
            }
            Json row = columns->object(sqlRow, patientId);
            Json patient {
                {"full_name", "Unknown patient"}, {"patient_number", 0}, {"created_at", nullptr}, {"doctor", nullptr}};
            if (!sqlRow.at(patientId).isNull()) {
                patient["full_name"] = sqlValueToJson(sqlRow.at(patientName));
                patient["patient_number"] = sqlValueToJson(sqlRow.at(patientNumber));
                patient["created_at"] = sqlValueToJson(sqlRow.at(patientCreated));
                if (!sqlRow.at(doctorId).isNull())
                    patient["doctor"] = Json {{"name", sqlValueToJson(sqlRow.at(doctorName))}};
            }
            row["patient"] = std::move(patient);
            row["technician_name"] = sqlValueToJson(sqlRow.at(technicianName));
            visit(std::move(row));
        });
}

QList<Json> ReportLocalDataSource::listReports(SqlExecutor &db) const
{
    QList<Json> out;
    visitReports(db, [&out](Json &&row) { out.append(std::move(row)); });
    return out;
}

QList<LabReport> ReportLocalDataSource::listReportEntries(SqlExecutor &db) const
{
    // Each row becomes its entry as it is read: the rows of a big lab as JSON, all at once, took
    // more than a gigabyte on the way, and most of the time went to fetching that memory.
    QList<LabReport> out;
    visitReports(db, [&out](Json &&row) { out.append(report_rows::reportFromListRow(row)); });
    return out;
}

QCoro::Task<QList<LabReport>> ReportLocalDataSource::fetchReportEntries()
{
    QList<LabReport> entries;
    QCoro::Task<> reading
        = LocalReads::run(m_reports.database(), [this, &entries](SqlExecutor &db) { entries = listReportEntries(db); });
    co_await std::move(reading);
    co_return entries;
}

QCoro::Task<QList<LabReport>> ReportLocalDataSource::fetchReportEntriesOfPatient(QString patientId)
{
    // By the index on the owner, the patient and the time.
    QList<LabReport> entries;
    QCoro::Task<> reading = LocalReads::run(m_reports.database(), [&](SqlExecutor &db) {
        visitReports(
            db, [&entries](Json &&row) { entries.append(report_rows::reportFromListRow(row)); },
            QStringLiteral(" and r.patient_id = ?"), SqlParams {patientId});
    });
    co_await std::move(reading);
    co_return entries;
}

QCoro::Task<PageOf<PatientReportGroup>> ReportLocalDataSource::fetchReportGroupPage(
    std::optional<KeyCursor> after, int limit)
{
    return readGroupPage(std::move(after), limit, {});
}

QCoro::Task<PageOf<PatientReportGroup>> ReportLocalDataSource::fetchReportGroupSearchPage(
    ReportGroupSearch search, std::optional<KeyCursor> after, int limit)
{
    return readGroupPage(std::move(after), limit, std::move(search));
}

QCoro::Task<PageOf<PatientReportGroup>> ReportLocalDataSource::readGroupPage(
    std::optional<KeyCursor> after, int limit, ReportGroupSearch search)
{
    PageOf<PatientReportGroup> page;
    QCoro::Task<> reading = LocalReads::run(m_reports.database(), [&](SqlExecutor &db) {
        // Each group begins at its patient's newest report: those reports, in the list's order,
        // from the cursor (the index on the patient and time answers "is there a newer one").
        // The key of a group is its newest report's time and row number, and its patient.
        SqlParams args {ownerId()};
        QString from;
        if (after) {
            // Past the very group the last page ended with, where it stood or where it stood before
            // another screen deleted it; and never that group again, which its older reports place
            // past the cursor once its newest is deleted.
            const auto group = splitGroupKey(after->key);
            const auto at = group ? splitTimeAndRowKey(group->first) : std::nullopt;
            if (!at)
                throw std::invalid_argument("not a report list key: " + after->key.toStdString());
            from = QStringLiteral(" and (r.created_at, r.rowid) < (?, ?) and r.patient_id is not ?");
            args.push_back(at->first);
            args.push_back(SqlValue(at->second));
            args.push_back(group->second.isEmpty() ? SqlValue() : SqlValue(group->second));
        }
        // A search looks at each group from there until the page is full, through what the list
        // shows of it. The patients it asks for and those with a test it asks for are gathered once
        // each (a look-up per report made a search that finds nothing take most of a second); a
        // report without its patient reads as "Unknown patient", number 0, without a doctor,
        // registered when the report was made.
        if (!search.asksNothing()) {
            QString ofPatient;
            SqlParams ofPatientArgs {ownerId()};
            const auto like = [&](const QString &expression, const QString &needle) {
                if (needle.isEmpty())
                    return;
                ofPatient += QStringLiteral(" and ") + expression + QStringLiteral(" like ? escape '\\'");
                ofPatientArgs.push_back(SqlValue(sqlContainsPattern(needle)));
            };
            like(QStringLiteral("sp.full_name"), search.name);
            like(sqlDisplayIdExpression(QStringLiteral("pt-"), QStringLiteral("sp.patient_number")), search.displayId);
            like(QStringLiteral("sd.name"), search.doctor);
            // Times are stored in one canonical UTC form, so their texts order as the times do.
            QString registered;
            SqlParams registeredArgs;
            if (search.registeredFrom) {
                registered += QStringLiteral(" and %1 >= ?");
                registeredArgs.push_back(SqlValue(toIsoUtc(*search.registeredFrom)));
            }
            if (search.registeredTo) {
                registered += QStringLiteral(" and %1 < ?");
                registeredArgs.push_back(SqlValue(toIsoUtc(*search.registeredTo)));
            }
            const auto registeredOf = [&registered](const QString &column) {
                return registered.isEmpty() ? QString() : registered.arg(column);
            };
            from += QStringLiteral(
                        " and (r.patient_id in (select sp.id from local_patients sp left join local_doctors sd "
                        "on sd.id = sp.doctor_id and sd.owner_id = sp.owner_id where sp.owner_id = ?")
                + ofPatient + registeredOf(QStringLiteral("sp.created_at")) + QLatin1Char(')');
            args.insert(args.end(), ofPatientArgs.begin(), ofPatientArgs.end());
            args.insert(args.end(), registeredArgs.begin(), registeredArgs.end());
            if (search.doctor.isEmpty() && QStringLiteral("unknown patient").contains(search.name)
                && patientDisplayId(0).toLower().contains(search.displayId)) {
                from += QStringLiteral(" or (not exists (select 1 from local_patients o where o.id = r.patient_id and "
                                       "o.owner_id = r.owner_id)")
                    + registeredOf(QStringLiteral("r.created_at")) + QLatin1Char(')');
                args.insert(args.end(), registeredArgs.begin(), registeredArgs.end());
            }
            from += QLatin1Char(')');
            if (search.status) {
                // The group's status from all its reports: completed when every one is, in
                // progress when any has started, else pending.
                const QString started = QStringLiteral(
                    "exists (select 1 from local_reports x where x.owner_id = r.owner_id and x.patient_id is "
                    "r.patient_id and x.status in ('In Progress', 'Completed'))");
                const QString unfinished = QStringLiteral(
                    "exists (select 1 from local_reports x where x.owner_id = r.owner_id and x.patient_id is "
                    "r.patient_id and x.status is not 'Completed')");
                switch (*search.status) {
                case ReportStatus::completed:
                    from += QStringLiteral(" and not ") + unfinished;
                    break;
                case ReportStatus::inProgress:
                    from += QStringLiteral(" and ") + unfinished + QStringLiteral(" and ") + started;
                    break;
                case ReportStatus::pending:
                    from += QStringLiteral(" and ") + unfinished + QStringLiteral(" and not ") + started;
                    break;
                }
            }
            if (!search.test.isEmpty()) {
                const QString pattern = sqlContainsPattern(search.test);
                from += QStringLiteral(" and (r.patient_id in (select st.patient_id from local_reports st where "
                                       "st.owner_id = ? and st.test_name like ? escape '\\') or (r.patient_id is "
                                       "null and exists (select 1 from local_reports st where st.owner_id = r.owner_id "
                                       "and st.patient_id is null and st.test_name like ? escape '\\')))");
                for (const SqlValue &value : {SqlValue(ownerId()), SqlValue(pattern), SqlValue(pattern)})
                    args.push_back(value);
            }
        }
        args.push_back(SqlValue(qint64(limit)));
        QStringList keys;
        SqlParams patients;
        bool unknownPatient = false;
        db.forEachRow(
            QStringLiteral("select r.patient_id, r.created_at, r.rowid from local_reports r where "
                           "r.owner_id = ?%1 and not exists (select 1 from local_reports n where n.owner_id = "
                           "r.owner_id and n.patient_id is r.patient_id and (n.created_at > r.created_at or "
                           "(n.created_at = r.created_at and n.rowid > r.rowid))) "
                           "order by r.created_at desc, r.rowid desc limit ?")
                .arg(from),
            args, [&](const SqlRow &row) {
                keys.append(
                    groupKey(timeAndRowKey(row.at(1).text().value_or(QString()), row.at(2).integer().value_or(0)),
                        row.at(0).text().value_or(QString())));
                if (row.at(0).isNull())
                    unknownPatient = true;
                else
                    patients.push_back(row.at(0));
            });
        page.next = keyCursorAfter(keys, after, limit);
        if (keys.isEmpty())
            return;
        // Every report of those patients, as the list reads them: grouped, they are the page.
        QStringList marks;
        for (std::size_t i = 0; i < patients.size(); ++i)
            marks.append(QStringLiteral("?"));
        QString filter = QStringLiteral(" and (r.patient_id in (%1)").arg(marks.join(QLatin1Char(',')));
        if (unknownPatient)
            filter += QStringLiteral(" or r.patient_id is null");
        filter += QLatin1Char(')');
        QList<LabReport> reports;
        visitReports(
            db, [&reports](Json &&row) { reports.append(report_rows::reportFromListRow(row)); }, filter, patients);
        page.items = groupReportsByPatient(reports);
    });
    co_await std::move(reading);
    co_return page;
}

QCoro::Task<QList<Json>> ReportLocalDataSource::fetchReports()
{
    QList<Json> rows;
    QCoro::Task<> reading
        = LocalReads::run(m_reports.database(), [this, &rows](SqlExecutor &db) { rows = listReports(db); });
    co_await std::move(reading);
    co_return rows;
}

QCoro::Task<qint64> ReportLocalDataSource::countCompletedReports(QString from, QString to)
{
    qint64 count = 0;
    QCoro::Task<> reading = LocalReads::run(m_reports.database(), [&](SqlExecutor &db) {
        // Times are stored in one canonical UTC form, so their texts order as the times do.
        count = db.queryValue(QStringLiteral("select count(*) from local_reports where owner_id = ? and "
                                             "result_entered_at >= ? and result_entered_at < ? and status = ?"),
                      {ownerId(), from, to, kCompleted})
                    .integer()
                    .value_or(0);
    });
    co_await std::move(reading);
    co_return count;
}

QCoro::Task<Json> ReportLocalDataSource::fetchReportDetail(QString reportId)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_reports.database()->open();
    const auto report
        = firstRow(*db, QStringLiteral("select * from local_reports where id = ? and owner_id = ? limit 1"), reportId);
    if (!report)
        throw std::runtime_error("Report " + reportId.toStdString() + " not found.");
    Json row = *report;
    row["patient"] = fetchFullPatient(*db, row_fields::text(row, "patient_id"));
    row["report_results"] = results(*db, reportId);
    const auto test = db->queryFirst(QStringLiteral("select price from local_tests where owner_id = ? and name = ? "
                                                    "order by updated_at desc, rowid limit 1"),
        {ownerId(), row_fields::text(row, "test_name")});
    row["test_price"] = test ? sqlRowToJson(*test).at("price") : Json(nullptr);
    row["technician_name"] = nullptr;
    row["technician_phone"] = nullptr;
    row["technician_signature_path"] = nullptr;
    if (const auto technicianId = row_fields::textOrNone(row, "technician_id")) {
        const auto technician = firstRow(*db,
            QStringLiteral("select * from local_technicians where id = ? and owner_id = ? limit 1"), *technicianId);
        if (technician) {
            row["technician_name"] = technician->at("name");
            row["technician_phone"] = technician->at("phone_number");
            row["technician_signature_path"] = technician->at("signature_path");
        }
    }
    co_return row;
}

QCoro::Task<std::optional<Json>> ReportLocalDataSource::fetchReportForPatientTest(QString patientId, QString testName)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_reports.database()->open();
    std::optional<Json> row = findReport(*db, patientId, testName);
    if (!row)
        co_return std::nullopt;
    (*row)["report_results"] = results(*db, row_fields::text(*row, "id"));
    (*row)["technician_name"] = optionalText(fetchTechnicianName(*db, row_fields::textOrNone(*row, "technician_id")));
    co_return row;
}

QCoro::Task<> ReportLocalDataSource::saveResultEntry(
    QString patientId, QList<Json> results, std::optional<QString> technicianId, QString testName)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_reports.database()->open();
    const QString now = m_reports.now();
    db->transaction([&](SqlTransaction &txn) {
        // A technician deleted since the screen opened is no technician: the results are saved
        // without one, as the delete left the technician's reports.
        if (technicianId
            && !txn.queryFirst(QStringLiteral("select 1 from local_technicians where id = ? and owner_id = ? limit 1"),
                {*technicianId, ownerId()}))
            technicianId.reset();
        const Json changes {
            {"status", kCompleted}, {"technician_id", optionalText(technicianId)}, {"result_entered_at", now}};
        const std::optional<Json> existing = findReport(txn, patientId, testName);
        QString reportId;
        if (existing) {
            reportId = row_fields::text(*existing, "id");
            m_reports.updateIn(txn, reportId, changes, now);
            txn.remove(kResults, QStringLiteral("report_id = ? and owner_id = ?"), {reportId, ownerId()});
        } else {
            Json row = changes;
            row["patient_id"] = patientId;
            row["test_name"] = testName;
            reportId = row_fields::text(m_reports.insertIn(txn, std::move(row), now), "id");
        }
        for (const Json &result : results) {
            SqlRow values = jsonObjectToSqlRow(result, kResultColumns);
            values.set(QStringLiteral("id"), LocalIdGenerator::generate());
            values.set(QStringLiteral("report_id"), reportId);
            values.set(QStringLiteral("owner_id"), ownerId());
            values.set(QStringLiteral("created_at"), now);
            txn.insert(kResults, values);
        }
        if (m_verification)
            m_verification->refresh(txn, ownerId(), reportId);
    });
}

} // namespace quorvel
