#include "features/reports/data/report_remote_data_source.h"

#include "core/utils/date_time.h"
#include "core/utils/row_fields.h"
#include "core/utils/search_text.h"

#include <QSet>

#include <stdexcept>

namespace quorvel {

namespace {

const QString kReports = QStringLiteral("reports");
const QString kResults = QStringLiteral("report_results");
const QString kOwner = QStringLiteral("owner_id");
const QString kListColumns = QString::fromLatin1(ReportRemoteDataSource::kListSelect);
const QString kDetailColumns = QString::fromLatin1(ReportRemoteDataSource::kDetailSelect);
constexpr qsizetype kIdsPerRequest = 100;

// Where a page of groups goes on from, by the report the last page's last group began with, and
// that group's patient; none and no one for the first page.
std::pair<std::optional<KeyCursor>, QString> groupCursor(const std::optional<KeyCursor> &after)
{
    if (!after)
        return {};
    const auto group = splitGroupKey(after->key);
    if (!group)
        throw std::invalid_argument("not a report list key: " + after->key.toStdString());
    return {KeyCursor {group->first, after->skipAtKey}, group->second};
}

Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Results are read back in the order entered: one save's rows get times a millisecond apart.
PostgrestQuery resultsInOrder(const PostgrestQuery &query)
{
    OrderOptions byTime;
    byTime.referencedTable = kResults;
    return query.order(QStringLiteral("created_at"), byTime).order(QStringLiteral("id"), byTime);
}

} // namespace

ReportRemoteDataSource::ReportRemoteDataSource(std::shared_ptr<BackendClient> client)
    : m_client(client)
    , m_results(std::move(client), kResults, QStringLiteral("report_id"))
{ }

PostgrestQuery ReportRemoteDataSource::pairLookup(
    const QString &columns, const QString &userId, const QString &patientId, const QString &testName) const
{
    // Two PCs saving one pair at once could once leave two rows: the oldest is the pair's report,
    // so the look-up keeps working rather than failing on a second row.
    return m_client->from(kReports)
        .select(columns)
        .eq(kOwner, userId)
        .eq(QStringLiteral("patient_id"), patientId)
        .eq(QStringLiteral("test_name"), testName)
        .order(QStringLiteral("created_at"))
        .order(QStringLiteral("id"))
        .limit(1);
}

QCoro::Task<QHash<QString, ReportRemoteDataSource::TechnicianInfo>> ReportRemoteDataSource::fetchTechniciansById(
    QString ownerId)
{
    QHash<QString, TechnicianInfo> out;
    try {
        const PostgrestQuery query = m_client->from(QStringLiteral("technicians"))
                                         .select(QStringLiteral("id, name, phone_number, signature_path"))
                                         .eq(kOwner, ownerId);
        QCoro::Task<Json> run = query.execute();
        const Json rows = co_await std::move(run);
        for (const Json &row : rows) {
            out.insert(row_fields::text(row, "id"),
                TechnicianInfo {row_fields::text(row, "name"), row_fields::textOrNone(row, "phone_number"),
                    row_fields::textOrNone(row, "signature_path")});
        }
    } catch (...) {
        out.clear();
    }
    co_return out;
}

QCoro::Task<QList<Json>> ReportRemoteDataSource::fetchReports()
{
    return fetchListRows(std::nullopt);
}

QCoro::Task<QList<Json>> ReportRemoteDataSource::fetchReportsOfPatient(QString patientId)
{
    return fetchListRows(std::move(patientId));
}

QCoro::Task<QList<Json>> ReportRemoteDataSource::fetchListRows(std::optional<QString> patientId)
{
    const QString userId = requireUserId();
    PostgrestQuery query = m_client->from(kReports)
                               .select(kListColumns)
                               .eq(kOwner, userId)
                               .order(QStringLiteral("created_at"), OrderOptions {false})
                               .order(QStringLiteral("id"), OrderOptions {false});
    if (patientId)
        query = query.eq(QStringLiteral("patient_id"), *patientId);
    QCoro::Task<QList<Json>> listing = query.rows();
    QList<Json> out = co_await std::move(listing);
    QCoro::Task<> naming = addTechnicianNames(out, userId);
    co_await std::move(naming);
    co_return out;
}

QCoro::Task<> ReportRemoteDataSource::addTechnicianNames(QList<Json> &rows, QString userId)
{
    if (rows.isEmpty())
        co_return;
    QCoro::Task<QHash<QString, TechnicianInfo>> reading = fetchTechniciansById(userId);
    const QHash<QString, TechnicianInfo> technicians = co_await std::move(reading);
    for (Json &row : rows) {
        const std::optional<QString> id = row_fields::textOrNone(row, "technician_id");
        const auto it = id ? technicians.find(*id) : technicians.end();
        row["technician_name"] = it != technicians.end() ? Json(it->name) : Json(nullptr);
    }
}

QCoro::Task<ReportRemoteDataSource::GroupRows> ReportRemoteDataSource::fetchReportGroupPage(
    std::optional<KeyCursor> after, int limit)
{
    // The reports are walked in the list's order (newest first, ids breaking ties) from the cursor;
    // a patient met on the way begins a group here when its newest report is the one met (else
    // its group came on an earlier page). The cursor names the report the page's last group
    // began with, and that group's patient: once that report is deleted, the patient's older
    // reports are met past it, and its group must not begin here again.
    const QString userId = requireUserId();
    const int walkStep = std::max(2 * limit, 50);
    const std::pair<std::optional<KeyCursor>, QString> start = groupCursor(after);
    const std::optional<KeyCursor> &from = start.first;
    const QString &shown = start.second; // the patient whose group ended the page before
    QStringList walked; // the keys of the reports walked, in order
    QString lastPatient; // the patient of the report walked last
    QSet<QString> included; // the patients whose groups the page holds (a search round holds thousands)
    QList<Json> rows;
    bool ended = false;
    const auto cursor = [&]() { return walked.isEmpty() ? from : keyCursorAfter(walked, from, 0); };
    while (!ended && included.size() < limit) {
        const PostgrestQuery walk = m_client->from(kReports)
                                        .select(QStringLiteral("id, patient_id, created_at"))
                                        .eq(kOwner, userId)
                                        .order(QStringLiteral("created_at"), OrderOptions {false})
                                        .order(QStringLiteral("id"), OrderOptions {false})
                                        .pageFrom(QStringLiteral("created_at"), cursor(), walkStep);
        QCoro::Task<Json> walking = walk.execute();
        const Json met = co_await std::move(walking);
        ended = int(met.size()) < walkStep;
        // Each patient met for the first time on this walk, with the report it was met at.
        QStringList candidates;
        QHash<QString, QString> metAt;
        for (const Json &report : met) {
            const QString patient = row_fields::text(report, "patient_id");
            if (patient != shown && !included.contains(patient) && !metAt.contains(patient)) {
                candidates.append(patient);
                metAt.insert(patient, row_fields::text(report, "id"));
            }
        }
        QCoro::Task<QHash<QString, QList<Json>>> reading = fetchReportsOfPatients(candidates, userId);
        QHash<QString, QList<Json>> reportsOf = co_await std::move(reading);
        QHash<QString, QString> newestOf;
        for (auto it = reportsOf.cbegin(); it != reportsOf.cend(); ++it)
            newestOf.insert(it.key(), row_fields::text(it.value().constFirst(), "id"));
        // Walked in order up to the report that begins the page's last group.
        qsizetype consumed = 0;
        for (const Json &report : met) {
            if (included.size() == limit)
                break;
            ++consumed;
            walked.append(timeAndIdKey(row_fields::text(report, "created_at"), row_fields::text(report, "id")));
            const QString patient = row_fields::text(report, "patient_id");
            lastPatient = patient;
            if (metAt.value(patient) == row_fields::text(report, "id")
                && newestOf.value(patient) == metAt.value(patient)) {
                included.insert(patient);
                // Moved, not copied: each patient's group is taken once.
                rows.append(reportsOf.take(patient));
            }
        }
        if (consumed < qsizetype(met.size()))
            ended = false;
    }
    GroupRows page;
    if (!ended) {
        // The last report walked began the page's last group.
        const std::optional<KeyCursor> walkedTo = cursor();
        if (walkedTo)
            page.next
                = KeyCursor {groupKey(walkedTo->key, walked.isEmpty() ? shown : lastPatient), walkedTo->skipAtKey};
    }
    // The rows of one patient stand together, in order; grouped, they keep the page's order.
    QCoro::Task<> naming = addTechnicianNames(rows, userId);
    co_await std::move(naming);
    page.rows = std::move(rows);
    co_return page;
}

QCoro::Task<QHash<QString, QList<Json>>> ReportRemoteDataSource::fetchReportsOfPatients(
    QStringList patients, QString userId)
{
    QHash<QString, QList<Json>> reportsOf;
    // A bounded number of ids per request: the address carries them.
    for (qsizetype start = 0; start < patients.size(); start += kIdsPerRequest) {
        Json ids = Json::array();
        for (const QString &id : patients.mid(start, kIdsPerRequest))
            ids.push_back(id.toStdString());
        QCoro::Task<QList<Json>> reading = m_client->from(kReports)
                                               .select(kListColumns)
                                               .eq(kOwner, userId)
                                               .in(QStringLiteral("patient_id"), ids)
                                               .order(QStringLiteral("created_at"), OrderOptions {false})
                                               .order(QStringLiteral("id"), OrderOptions {false})
                                               .rows();
        QList<Json> all = co_await std::move(reading);
        for (Json &report : all) {
            const QString patient = row_fields::text(report, "patient_id");
            reportsOf[patient].append(std::move(report));
        }
    }
    co_return reportsOf;
}

QCoro::Task<ReportRemoteDataSource::GroupRows> ReportRemoteDataSource::fetchReportGroupSearchPage(
    ReportGroupSearch search, std::optional<KeyCursor> after, int limit)
{
    // The backend's view of the groups (one row per patient with reports, where the list places
    // it, with what the search looks in) picks the page's patients; their reports are then read
    // as the list reads them.
    const QString userId = requireUserId();
    PostgrestQuery picking = m_client->from(QStringLiteral("report_group_search"))
                                 .select(QStringLiteral("patient_id, created_at, id"))
                                 .eq(kOwner, userId);
    const auto holding = [&picking](const QString &column, const QString &needle) {
        if (!needle.isEmpty())
            picking = picking.ilike(column, restContainsPattern(needle));
    };
    holding(QStringLiteral("full_name"), search.name);
    holding(QStringLiteral("display_id"), search.displayId);
    holding(QStringLiteral("doctor_name"), search.doctor);
    holding(QStringLiteral("test_names"), search.test);
    if (search.registeredFrom)
        picking = picking.gte(QStringLiteral("registered_at"), toIsoUtc(*search.registeredFrom));
    if (search.registeredTo)
        picking = picking.lt(QStringLiteral("registered_at"), toIsoUtc(*search.registeredTo));
    if (search.status)
        picking = picking.eq(QStringLiteral("status"), reportStatusText(*search.status));
    // Past the group the last page ended with, and never that group again (see
    // fetchReportGroupPage).
    const std::pair<std::optional<KeyCursor>, QString> start = groupCursor(after);
    if (!start.second.isEmpty())
        picking = picking.neq(QStringLiteral("patient_id"), start.second);
    picking = picking.order(QStringLiteral("created_at"), OrderOptions {false})
                  .order(QStringLiteral("id"), OrderOptions {false})
                  .pageFrom(QStringLiteral("created_at"), start.first, limit);
    QCoro::Task<Json> pick = picking.execute();
    const Json picked = co_await std::move(pick);
    QStringList keys;
    QStringList patients;
    for (const Json &row : picked) {
        patients.append(row_fields::text(row, "patient_id"));
        keys.append(
            groupKey(timeAndIdKey(row_fields::text(row, "created_at"), row_fields::text(row, "id")), patients.last()));
    }
    GroupRows page;
    page.next = keyCursorAfter(keys, after, limit);
    QCoro::Task<QHash<QString, QList<Json>>> reading = fetchReportsOfPatients(patients, userId);
    QHash<QString, QList<Json>> reportsOf = co_await std::move(reading);
    // Moved, not copied; the search's view has one row for each patient.
    for (const QString &patient : std::as_const(patients))
        page.rows.append(reportsOf.take(patient));
    QCoro::Task<> naming = addTechnicianNames(page.rows, userId);
    co_await std::move(naming);
    co_return page;
}

QCoro::Task<qint64> ReportRemoteDataSource::countCompletedReports(QString from, QString to)
{
    const PostgrestQuery query = m_client->from(kReports)
                                     .select(QStringLiteral("id"))
                                     .eq(kOwner, requireUserId())
                                     .eq(QStringLiteral("status"), QStringLiteral("Completed"))
                                     .gte(QStringLiteral("result_entered_at"), from)
                                     .lt(QStringLiteral("result_entered_at"), to);
    QCoro::Task<qint64> counting = query.count();
    co_return co_await std::move(counting);
}

QCoro::Task<Json> ReportRemoteDataSource::fetchReportDetail(QString reportId)
{
    const QString userId = requireUserId();
    const PostgrestQuery query = resultsInOrder(
        m_client->from(kReports).select(kDetailColumns).eq(QStringLiteral("id"), reportId).eq(kOwner, userId));
    QCoro::Task<Json> run = query.single();
    Json row = co_await std::move(run);

    // Duplicate catalogue names must not make the report unreadable: the test result entry
    // picks, the most recently changed, gives the price.
    const PostgrestQuery price = m_client->from(QStringLiteral("tests"))
                                     .select(QStringLiteral("price"))
                                     .eq(kOwner, userId)
                                     .eq(QStringLiteral("name"), row_fields::text(row, "test_name"))
                                     .order(QStringLiteral("updated_at"), OrderOptions {false})
                                     .order(QStringLiteral("id"))
                                     .limit(1);
    QCoro::Task<std::optional<Json>> readPrice = price.maybeSingle();
    const std::optional<Json> test = co_await std::move(readPrice);
    row["test_price"] = test ? test->value("price", Json(nullptr)) : Json(nullptr);

    row["technician_name"] = nullptr;
    row["technician_phone"] = nullptr;
    row["technician_signature_path"] = nullptr;
    if (const std::optional<QString> technicianId = row_fields::textOrNone(row, "technician_id")) {
        QCoro::Task<QHash<QString, TechnicianInfo>> reading = fetchTechniciansById(userId);
        const QHash<QString, TechnicianInfo> technicians = co_await std::move(reading);
        const auto it = technicians.find(*technicianId);
        if (it != technicians.end()) {
            row["technician_name"] = it->name;
            row["technician_phone"] = optionalText(it->phoneNumber);
            row["technician_signature_path"] = optionalText(it->signaturePath);
        }
    }
    co_return row;
}

QCoro::Task<std::optional<Json>> ReportRemoteDataSource::fetchReportForPatientTest(QString patientId, QString testName)
{
    const QString userId = requireUserId();
    const PostgrestQuery query
        = resultsInOrder(pairLookup(QStringLiteral("*, report_results(*)"), userId, patientId, testName));
    QCoro::Task<std::optional<Json>> run = query.maybeSingle();
    std::optional<Json> row = co_await std::move(run);
    if (!row)
        co_return std::nullopt;
    (*row)["technician_name"] = nullptr;
    if (const std::optional<QString> technicianId = row_fields::textOrNone(*row, "technician_id")) {
        QCoro::Task<QHash<QString, TechnicianInfo>> reading = fetchTechniciansById(userId);
        const QHash<QString, TechnicianInfo> technicians = co_await std::move(reading);
        const auto it = technicians.find(*technicianId);
        if (it != technicians.end())
            (*row)["technician_name"] = it->name;
    }
    co_return row;
}

QCoro::Task<> ReportRemoteDataSource::replaceResults(QString reportId, QString userId, QList<Json> results)
{
    const QDateTime base = m_client->clock().now();
    for (int i = 0; i < results.size(); ++i)
        results[i]["created_at"] = toIsoUtc(base.addMSecs(i));
    QCoro::Task<> replacing = m_results.replace(std::move(reportId), std::move(userId), std::move(results));
    co_await std::move(replacing);
}

QCoro::Task<> ReportRemoteDataSource::saveResultEntry(
    QString patientId, QList<Json> results, std::optional<QString> technicianId, QString testName)
{
    const QString userId = requireUserId();
    const QString now = toIsoUtc(m_client->clock().now());

    if (technicianId) {
        // A technician deleted since the screen opened is no technician: the results are saved
        // without one, as the delete left the technician's reports.
        const PostgrestQuery technician = m_client->from(QStringLiteral("technicians"))
                                              .select(QStringLiteral("id"))
                                              .eq(QStringLiteral("id"), *technicianId)
                                              .eq(kOwner, userId);
        QCoro::Task<std::optional<Json>> finding = technician.maybeSingle();
        if (!co_await std::move(finding))
            technicianId.reset();
    }

    const PostgrestQuery lookup = pairLookup(QStringLiteral("id"), userId, patientId, testName);
    QCoro::Task<std::optional<Json>> find = lookup.maybeSingle();
    const std::optional<Json> existing = co_await std::move(find);

    QString reportId;
    if (existing) {
        reportId = row_fields::text(*existing, "id");
        const Json changes {{"status", "Completed"}, {"technician_id", optionalText(technicianId)},
            {"result_entered_at", now}, {"updated_at", now}};
        const PostgrestQuery update = m_client->from(kReports)
                                          .update(changes)
                                          .eq(QStringLiteral("id"), reportId)
                                          .eq(kOwner, userId)
                                          .select(QStringLiteral("id"));
        QCoro::Task<Json> updating = update.single();
        co_await std::move(updating);
    } else {
        const Json row {{"owner_id", userId}, {"patient_id", patientId}, {"test_name", testName},
            {"status", "Completed"}, {"technician_id", optionalText(technicianId)}, {"result_entered_at", now}};
        const PostgrestQuery insert = m_client->from(kReports).insert(row).select(QStringLiteral("id"));
        QCoro::Task<Json> inserting = insert.single();
        reportId = row_fields::text(co_await std::move(inserting), "id");
    }

    QCoro::Task<> replacing = replaceResults(reportId, userId, std::move(results));
    co_await std::move(replacing);

    QCoro::Task<> deducting = deductStockForReport(reportId);
    co_await std::move(deducting);
}

QCoro::Task<> ReportRemoteDataSource::deductStockForReport(QString reportId)
{
    try {
        const PostgrestQuery call
            = m_client->rpc(QStringLiteral("deduct_stock_for_report"), Json {{"p_report_id", reportId}});
        QCoro::Task<Json> run = call.execute();
        co_await std::move(run);
    } catch (...) {
        // The results are saved; stock is the backend's to settle and never fails the save.
    }
}

} // namespace quorvel
