#pragma once

#include "core/widgets/status_pill.h"
#include "features/reports/domain/lab_report.h"

namespace quorvel {

// The pill of a report's status: "Pending" in grey, "In Progress" in blue, "Completed" in green.
StatusPillLook reportStatusLook(ReportStatus status);

} // namespace quorvel
