#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorvel {

enum class ReportStatus { pending, completed };

// One report of the lab. Only what the dashboard's figures read is here so far.
struct LabReport
{
    QString id;
    ReportStatus status = ReportStatus::pending;
    std::optional<QDateTime> resultEnteredAt; // when the results were entered
};

} // namespace quorvel
