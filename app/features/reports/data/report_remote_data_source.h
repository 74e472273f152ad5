#pragma once

#include "core/backend/backend_client.h"
#include "core/backend/postgrest_query.h"
#include "core/backend/remote_child_rows.h"
#include "core/utils/json.h"
#include "core/utils/list_pages.h"
#include "features/reports/domain/report_repository.h"

#include <QHash>
#include <QList>

#include <memory>
#include <optional>

namespace quorvel {

// The signed-in lab's reports in the backend tables reports and report_results, with what a
// report shows of its patient, doctor, technician and test. Rows come back in the shapes the local
// data source gives. Each operation takes the signed-in user's id once, before any request (none
// is sent without a session); every read, change and deletion is filtered on it and every new row
// carries it.
class ReportRemoteDataSource
{
public:
    // What the list and a report's details read, their patients and doctors embedded.
    static constexpr const char *kListSelect
        = "*, patient:patients(id, full_name, patient_number, created_at, doctor:doctors(name))";
    static constexpr const char *kDetailSelect = "*, patient:patients(*, doctor:doctors(name, designation, "
                                                 "qualifications, signature_path)), report_results(*)";

    struct TechnicianInfo
    {
        QString name;
        std::optional<QString> phoneNumber;
        std::optional<QString> signaturePath;
    };

    explicit ReportRemoteDataSource(std::shared_ptr<BackendClient> client);
    virtual ~ReportRemoteDataSource() = default;

    // Newest report first (ids breaking ties); technicians are read once for the whole list.
    virtual QCoro::Task<QList<Json>> fetchReports();
    // Those of fetchReports whose patient is `patientId`.
    virtual QCoro::Task<QList<Json>> fetchReportsOfPatient(QString patientId);
    // The rows of the reports of a page of the list's groups by patient (see
    // ReportRepository::getReportGroupPage), in the list's order, and where the next page starts.
    struct GroupRows
    {
        QList<Json> rows;
        std::optional<KeyCursor> next;
    };
    virtual QCoro::Task<GroupRows> fetchReportGroupPage(std::optional<KeyCursor> after, int limit);
    // The same of the groups `search` picks, picked by the backend (see
    // ReportRepository::searchReportGroupPage).
    virtual QCoro::Task<GroupRows> fetchReportGroupSearchPage(
        ReportGroupSearch search, std::optional<KeyCursor> after, int limit);
    // The backend's error when the user has no report with this id.
    virtual QCoro::Task<Json> fetchReportDetail(QString reportId);
    virtual QCoro::Task<std::optional<Json>> fetchReportForPatientTest(QString patientId, QString testName);
    // Creates or updates the pair's report, replaces its results (the new ones go in before the
    // old ones go, so a failure on the way never leaves the report without results) and then asks
    // for the stock deduction.
    virtual QCoro::Task<> saveResultEntry(
        QString patientId, QList<Json> results, std::optional<QString> technicianId, QString testName);
    // Empty on any failure: a report is shown without its technician rather than not at all.
    virtual QCoro::Task<QHash<QString, TechnicianInfo>> fetchTechniciansById(QString ownerId);
    // Counted by the backend.
    virtual QCoro::Task<qint64> countCompletedReports(QString from, QString to);
    // The backend deducts once per report; any failure is ignored.
    virtual QCoro::Task<> deductStockForReport(QString reportId);

    QString requireUserId() const { return m_client->requireUserId(); }

    // Each row's technician's name, looked up once for all rows.
    QCoro::Task<> addTechnicianNames(QList<Json> &rows, QString userId);

private:
    // The list's rows, or those of one patient.
    QCoro::Task<QList<Json>> fetchListRows(std::optional<QString> patientId);
    PostgrestQuery pairLookup(
        const QString &columns, const QString &userId, const QString &patientId, const QString &testName) const;
    QCoro::Task<> replaceResults(QString reportId, QString userId, QList<Json> results);
    // The list's rows of the reports of `patients`, by patient, each patient's in the list's order.
    QCoro::Task<QHash<QString, QList<Json>>> fetchReportsOfPatients(QStringList patients, QString userId);

    std::shared_ptr<BackendClient> m_client;
    RemoteChildRows m_results;
};

} // namespace quorvel
