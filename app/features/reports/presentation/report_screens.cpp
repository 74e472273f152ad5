#include "features/reports/presentation/report_screens.h"

#include "features/reports/presentation/report_release.h"

namespace quorvel {

ReportGroupActions reportsTableActions(QWidget *context, AppContainer &container)
{
    QPointer<QWidget> screen = context;
    AppContainer *c = &container;
    QPointer<ReportRelease> release = new ReportRelease(container, ReleaseCaller::reportsTable, context);
    const auto releasing = [release, c](ReleaseAction action) {
        return [release, c, action](const PatientReportGroup &group) {
            if (!release)
                return;
            ReportRelease::Request request;
            request.action = action;
            request.key = group.patientDisplayId();
            request.patientDisplayId = group.patientDisplayId();
            request.combined = !group.isSingleTest();
            const QStringList ids = group.reportIds();
            // Loaded at the press, so the latest saved results go out.
            request.details = [c, ids] { return ReportRelease::fetchDetails(*c, ids); };
            release->start(std::move(request));
        };
    };
    ReportGroupActions actions;
    actions.view = [screen, c](const PatientReportGroup &group) {
        if (!screen)
            return;
        if (group.isSingleTest())
            openReportView(screen, *c, group.reports.first().id);
        else
            openMultiTestReportView(screen, *c, group.reportIds());
    };
    actions.generatePdf = releasing(ReleaseAction::pdf);
    actions.print = releasing(ReleaseAction::print);
    actions.sendWhatsApp = releasing(ReleaseAction::whatsApp);
    return actions;
}

} // namespace quorvel
