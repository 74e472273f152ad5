#pragma once

#include "features/reports/domain/lab_report.h"

namespace quorvel {

// One report with everything its view, its documents and its release actions need.
struct ReportDetail
{
    QString id;
    QString fullName;
    QString patientDisplayId;
    qint64 age = 0;
    QString gender;
    std::optional<QString> mobileNumber;
    std::optional<QString> doctorName;
    std::optional<QString> doctorDesignation;
    std::optional<QString> doctorQualifications;
    std::optional<QString> doctorSignaturePath;
    QString testName;
    std::optional<double> testPrice;
    ReportStatus status = ReportStatus::pending;
    QDateTime createdAt;
    std::optional<QDateTime> resultEnteredAt;
    std::optional<QString> technicianName;
    std::optional<QString> technicianPhone;
    std::optional<QString> technicianSignaturePath;
    QList<ReportParameterResult> reportResults;

    bool operator==(const ReportDetail &) const = default;
};

} // namespace quorvel
