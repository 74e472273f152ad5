#include "features/reports/presentation/report_screens.h"

#include "core/diagnostics/startup_diagnostics.h"

namespace quorvel {

// The report views come with the release of reports; until then a view is only noted.
void openReportView(QWidget *, AppContainer &, const QString &reportId)
{
    StartupDiagnostics::log(QStringLiteral("Reports: view of report %1 asked").arg(reportId));
}

void openMultiTestReportView(QWidget *, AppContainer &, const QStringList &reportIds)
{
    StartupDiagnostics::log(QStringLiteral("Reports: combined view of %1 reports asked").arg(reportIds.size()));
}

} // namespace quorvel
