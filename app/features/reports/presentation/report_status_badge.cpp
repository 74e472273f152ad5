#include "features/reports/presentation/report_status_badge.h"

#include "core/theme/app_theme.h"

namespace quorvel {

StatusPillLook reportStatusLook(ReportStatus status)
{
    switch (status) {
    case ReportStatus::inProgress:
        return {reportStatusText(status), AppTheme::brandBlue};
    case ReportStatus::completed:
        return {reportStatusText(status), AppTheme::successGreen};
    case ReportStatus::pending:
        break;
    }
    return {reportStatusText(ReportStatus::pending), AppTheme::muted};
}

} // namespace quorvel
