#include "core/utils/row_fields.h"
#include "features/reports/domain/report_repository.h"

#include <stdexcept>

namespace quorvel::report_rows {

using namespace row_fields;

namespace {

// A nested map, or none when it is missing or null.
const Json *mapOrNone(const Json &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return nullptr;
    if (!it->is_object())
        throw std::runtime_error(std::string(key) + " is not a map");
    return &*it;
}

qint64 integer(const Json &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || !it->is_number())
        throw std::runtime_error(std::string(key) + " is not a number");
    return it->get<qint64>();
}

std::optional<QDateTime> timeOrNone(const Json &row, const char *key)
{
    if (!textOrNone(row, key))
        return std::nullopt;
    return time(row, key);
}

QList<ReportParameterResult> results(const Json &row)
{
    QList<ReportParameterResult> out;
    const auto it = row.find("report_results");
    if (it == row.end() || it->is_null())
        return out;
    if (!it->is_array())
        throw std::runtime_error("report_results is not a list");
    for (const Json &result : *it)
        out.append(resultFromRow(result));
    return out;
}

} // namespace

ReportParameterResult resultFromRow(const Json &row)
{
    ReportParameterResult result;
    result.parameterName = text(row, "parameter_name");
    result.unit = textOrNone(row, "unit");
    result.referenceRange = textOrNone(row, "reference_range");
    result.resultValue = text(row, "result_value");
    result.flag = resultFlagFromText(textOrNone(row, "result_flag").value_or(QString()));
    return result;
}

Json resultToRow(const ReportParameterResult &result)
{
    const auto optional = [](const std::optional<QString> &value) { return value ? Json(*value) : Json(nullptr); };
    return Json {{"parameter_name", result.parameterName}, {"unit", optional(result.unit)},
        {"reference_range", optional(result.referenceRange)}, {"result_value", result.resultValue},
        {"result_flag", resultFlagText(result.flag)}};
}

LabReport reportFromListRow(const Json &row)
{
    LabReport report;
    report.id = text(row, "id");
    report.patientId = text(row, "patient_id");
    report.testName = text(row, "test_name");
    report.status = reportStatusFromText(text(row, "status"));
    report.technicianName = textOrNone(row, "technician_name");
    const Json *patient = mapOrNone(row, "patient");
    if (patient) {
        const auto number = patient->find("patient_number");
        report.patientNumber = number != patient->end() && number->is_number() ? number->get<qint64>() : 0;
        report.fullName = textOrNone(*patient, "full_name").value_or(QStringLiteral("Unknown patient"));
        if (const Json *doctor = mapOrNone(*patient, "doctor"))
            report.doctorName = textOrNone(*doctor, "name");
    } else {
        report.fullName = QStringLiteral("Unknown patient");
    }
    const std::optional<QDateTime> registered = patient ? timeOrNone(*patient, "created_at") : std::nullopt;
    report.createdAt = registered ? *registered : time(row, "created_at");
    report.resultEnteredAt = timeOrNone(row, "result_entered_at");
    return report;
}

ReportDetail detailFromRow(const Json &row)
{
    ReportDetail detail;
    detail.id = text(row, "id");
    detail.testName = text(row, "test_name");
    detail.status = reportStatusFromText(text(row, "status"));
    const Json *patient = mapOrNone(row, "patient");
    if (!patient)
        throw std::runtime_error("a report without its patient");
    detail.fullName = text(*patient, "full_name");
    detail.patientDisplayId = patientDisplayId(integer(*patient, "patient_number"));
    detail.age = integer(*patient, "age");
    detail.gender = text(*patient, "gender");
    detail.createdAt = time(*patient, "created_at");
    detail.mobileNumber = textOrNone(*patient, "mobile_number");
    if (const Json *doctor = mapOrNone(*patient, "doctor")) {
        detail.doctorName = textOrNone(*doctor, "name");
        detail.doctorDesignation = textOrNone(*doctor, "designation");
        detail.doctorQualifications = textOrNone(*doctor, "qualifications");
        detail.doctorSignaturePath = textOrNone(*doctor, "signature_path");
    }
    detail.testPrice = numberOrNone(row, "test_price");
    detail.resultEnteredAt = timeOrNone(row, "result_entered_at");
    detail.technicianName = textOrNone(row, "technician_name");
    detail.technicianPhone = textOrNone(row, "technician_phone");
    detail.technicianSignaturePath = textOrNone(row, "technician_signature_path");
    detail.reportResults = results(row);
    return detail;
}

ExistingResultEntry existingEntryFromRow(const Json &row)
{
    text(row, "id");
    text(row, "status");
    ExistingResultEntry entry;
    entry.technicianId = textOrNone(row, "technician_id");
    entry.technicianName = textOrNone(row, "technician_name");
    entry.reportResults = results(row);
    return entry;
}

} // namespace quorvel::report_rows

#include <algorithm>

namespace quorvel {

QCoro::Task<qint64> ReportRepository::countCompletedReports(QDateTime from, QDateTime to)
{
    QCoro::Task<QList<LabReport>> loading = getReports();
    const QList<LabReport> reports = co_await std::move(loading);
    qint64 count = 0;
    for (const LabReport &report : reports) {
        if (report.status == ReportStatus::completed && report.resultEnteredAt && report.resultEnteredAt->isValid()
            && *report.resultEnteredAt >= from && *report.resultEnteredAt < to)
            ++count;
    }
    co_return count;
}

bool ReportGroupSearch::asksNothing() const
{
    return name.isEmpty() && displayId.isEmpty() && doctor.isEmpty() && test.isEmpty() && !registeredFrom
        && !registeredTo && !status;
}

bool ReportGroupSearch::matches(const PatientReportGroup &group) const
{
    if (!name.isEmpty() && !group.fullName.toLower().contains(name))
        return false;
    if (!displayId.isEmpty() && !group.patientDisplayId().toLower().contains(displayId))
        return false;
    if (!doctor.isEmpty() && (!group.doctorName || !group.doctorName->toLower().contains(doctor)))
        return false;
    if (!test.isEmpty() && std::none_of(group.reports.cbegin(), group.reports.cend(), [&](const LabReport &report) {
            return report.testName.toLower().contains(test);
        }))
        return false;
    if (registeredFrom && group.createdAt < *registeredFrom)
        return false;
    if (registeredTo && !(group.createdAt < *registeredTo))
        return false;
    return !status || group.status() == *status;
}

QCoro::Task<PageOf<PatientReportGroup>> ReportRepository::searchReportGroupPage(
    ReportGroupSearch search, std::optional<KeyCursor> after, int limit)
{
    QCoro::Task<QList<LabReport>> loading = getReports();
    const QList<LabReport> reports = co_await std::move(loading);
    QList<PatientReportGroup> groups = groupReportsByPatient(reports);
    groups.removeIf([&](const PatientReportGroup &group) { return !search.matches(group); });
    co_return pageOfWholeList(groups, after, limit,
        [](const PatientReportGroup &group) { return group.createdAt.toString(Qt::ISODateWithMs); });
}

QCoro::Task<QList<LabReport>> ReportRepository::getReportsOfPatient(QString patientId)
{
    QCoro::Task<QList<LabReport>> loading = getReports();
    QList<LabReport> reports = co_await std::move(loading);
    reports.removeIf([&](const LabReport &report) { return report.patientId != patientId; });
    co_return reports;
}

QCoro::Task<PageOf<PatientReportGroup>> ReportRepository::getReportGroupPage(std::optional<KeyCursor> after, int limit)
{
    QCoro::Task<QList<LabReport>> loading = getReports();
    const QList<LabReport> reports = co_await std::move(loading);
    co_return pageOfWholeList(groupReportsByPatient(reports), after, limit,
        [](const PatientReportGroup &group) { return group.createdAt.toString(Qt::ISODateWithMs); });
}

} // namespace quorvel
