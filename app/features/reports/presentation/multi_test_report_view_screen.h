#pragma once

#include "core/di/app_container.h"
#include "core/di/followed_state.h"
#include "features/reports/domain/report_detail.h"
#include "features/reports/presentation/report_release.h"
#include "features/reports/presentation/report_view_parts.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppBar;
class LabLogoPicture;
class LabProfileState;
class ReleaseButtons;

// Pushes the combined view of several reports of one patient, in the given order.
void openMultiTestReportView(QWidget *context, AppContainer &container, const QStringList &reportIds);

// All reports of one patient on one page, with the release actions of one combined document.
class MultiTestReportViewScreen : public ReportPageFrame
{
    Q_OBJECT
public:
    enum class Content { loading, error, reports };

    MultiTestReportViewScreen(AppContainer &container, QStringList reportIds, QWidget *parent = nullptr);
    ~MultiTestReportViewScreen() override;

    Content content() const { return m_content; }
    const QList<ReportDetail> &reports() const { return m_reports; }
    ReportRelease *release() const { return m_release; }
    ReleaseButtons *buttons() const { return m_buttons; }

    // Completed when all are; in progress when any is not pending; else pending.
    static ReportStatus combinedStatus(const QList<ReportDetail> &reports);

    void handleGeneratePdf();
    void handleDirectPrint();
    void handleSendWhatsApp();

private:
    static QCoro::Task<> load(QPointer<MultiTestReportViewScreen> self, AppContainer &container, QStringList ids);
    void rebuild();
    void startRelease(ReleaseAction action);

    AppContainer &m_container;
    QList<ReportDetail> m_reports;
    Content m_content = Content::loading;
    std::unique_ptr<FollowedState<LabProfileState>> m_profile;
    LabLogoPicture *m_logo;
    ReportRelease *m_release;
    ReleaseButtons *m_buttons = nullptr;
};

} // namespace quorvel
