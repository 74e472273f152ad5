#pragma once

#include "core/database/local_owned_table.h"
#include "core/utils/list_pages.h"
#include "features/reports/domain/lab_report.h"
#include "features/reports/domain/report_repository.h"

#include <functional>

#include <optional>

namespace quorvel {

class OfflineReportVerification;
class SqlExecutor;

// The owner's reports in local_reports with their results (local_report_results), and what a
// report shows of its patient, doctor, technician and test. Every read and write is scoped by the
// owner, the look-ups of patients, doctors, technicians and tests included, so another owner's
// rows count as absent.
class ReportLocalDataSource
{
public:
    // The reports table and the columns a row map may hold; the columns a result row may hold
    // (the schema-parity test reads them too).
    static const LocalOwnedTable::Options &tableOptions();
    static const std::set<std::string> &resultColumns();
    ReportLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database,
        std::shared_ptr<OfflineReportVerification> verification, Clock &clock = Clock::system());
    virtual ~ReportLocalDataSource() = default;

    // Newest report first; each row with its patient summary and technician_name.
    virtual QCoro::Task<QList<Json>> fetchReports();
    // The same list as entries, each made from its row as the row is read.
    virtual QCoro::Task<QList<LabReport>> fetchReportEntries();
    // Those of fetchReportEntries whose patient is `patientId`.
    virtual QCoro::Task<QList<LabReport>> fetchReportEntriesOfPatient(QString patientId);
    // A page of the list's groups by patient, each whole (see ReportRepository::getReportGroupPage).
    virtual QCoro::Task<PageOf<PatientReportGroup>> fetchReportGroupPage(std::optional<KeyCursor> after, int limit);
    // The same page of the groups `search` picks (see ReportRepository::searchReportGroupPage).
    virtual QCoro::Task<PageOf<PatientReportGroup>> fetchReportGroupSearchPage(
        ReportGroupSearch search, std::optional<KeyCursor> after, int limit);
    // The report with its full patient (and doctor), report_results, test_price and technician.
    virtual QCoro::Task<Json> fetchReportDetail(QString reportId);
    // The pair's report with report_results and technician_name; none before its first save.
    virtual QCoro::Task<std::optional<Json>> fetchReportForPatientTest(QString patientId, QString testName);
    // Creates or updates the pair's report and replaces its results, in one transaction that
    // also queues its verification snapshot again.
    virtual QCoro::Task<> saveResultEntry(
        QString patientId, QList<Json> results, std::optional<QString> technicianId, QString testName);
    // The owner's completed reports whose results were entered in [from, to) (canonical UTC).
    virtual QCoro::Task<qint64> countCompletedReports(QString from, QString to);

    // The rows of fetchReports, read through `db`.
    QList<Json> listReports(SqlExecutor &db) const;
    QList<LabReport> listReportEntries(SqlExecutor &db) const;

    Json fetchFullPatient(SqlExecutor &db, const QString &patientId) const;
    std::optional<QString> fetchTechnicianName(SqlExecutor &db, const std::optional<QString> &technicianId) const;
    const QString &ownerId() const { return m_reports.ownerId(); }

private:
    QCoro::Task<PageOf<PatientReportGroup>> readGroupPage(
        std::optional<KeyCursor> after, int limit, ReportGroupSearch search);
    // Each row of fetchReports, in order, as it is read.
    // `filter` (a constant of the caller, with `filterArgs`) narrows the reports `r`.
    void visitReports(SqlExecutor &db, const std::function<void(Json &&)> &visit, const QString &filter = {},
        const SqlParams &filterArgs = {}) const;
    std::optional<Json> findReport(SqlExecutor &db, const QString &patientId, const QString &testName) const;
    Json results(SqlExecutor &db, const QString &reportId) const;
    std::optional<Json> firstRow(SqlExecutor &db, const QString &sql, const QString &id) const;

    LocalOwnedTable m_reports;
    std::shared_ptr<OfflineReportVerification> m_verification;
};

} // namespace quorvel
