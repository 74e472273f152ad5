#pragma once

#include "features/reports/data/report_local_data_source.h"
#include "features/reports/data/report_remote_data_source.h"
#include "features/reports/domain/report_repository.h"

#include <type_traits>

namespace quorvel {

namespace report_failure {
inline const QString kLoad = QStringLiteral("Unable to load reports right now. Please try again.");
inline const QString kDetail = QStringLiteral("Unable to load this report right now. Please try again.");
inline const QString kExisting = QStringLiteral("Unable to load this test's results right now. Please try again.");
inline const QString kSubmit = QStringLiteral("Unable to save these results right now. Please try again.");
} // namespace report_failure

// The reports of one mode over its data source; the rows of both read and write the same way.
template<typename Source>
class ReportRepositoryOver final : public ReportRepository
{
public:
    explicit ReportRepositoryOver(std::shared_ptr<Source> source)
        : m_source(std::move(source))
    { }

    QCoro::Task<QList<LabReport>> getReports() override;
    QCoro::Task<QList<LabReport>> getReportsOfPatient(QString patientId) override;
    QCoro::Task<ReportDetail> getReportDetail(QString reportId) override;
    QCoro::Task<std::optional<ExistingResultEntry>> getExistingResultEntry(
        QString patientId, QString testName) override;
    QCoro::Task<> submitResultEntry(ResultEntrySubmission submission) override;
    QCoro::Task<qint64> countCompletedReports(QDateTime from, QDateTime to) override;
    QCoro::Task<PageOf<PatientReportGroup>> getReportGroupPage(std::optional<KeyCursor> after, int limit) override;
    QCoro::Task<PageOf<PatientReportGroup>> searchReportGroupPage(
        ReportGroupSearch search, std::optional<KeyCursor> after, int limit) override;

    // Online, a refusal of the backend carries its own message to the user.
    static constexpr bool kOnline = std::is_same_v<Source, ReportRemoteDataSource>;
    static constexpr const char *kName = kOnline ? "ReportRepositoryImpl" : "ReportLocalRepositoryImpl";

private:
    std::shared_ptr<Source> m_source;
};

using ReportRepositoryImpl = ReportRepositoryOver<ReportRemoteDataSource>;
using ReportLocalRepositoryImpl = ReportRepositoryOver<ReportLocalDataSource>;

extern template class ReportRepositoryOver<ReportRemoteDataSource>;
extern template class ReportRepositoryOver<ReportLocalDataSource>;

} // namespace quorvel
