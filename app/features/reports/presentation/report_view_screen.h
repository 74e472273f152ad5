#pragma once

#include "core/di/app_container.h"
#include "core/di/followed_state.h"
#include "features/lab_profile/domain/lab_profile.h"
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
class VerificationQrTile;

// Pushes the view of one report over `context`'s route stack.
void openReportView(QWidget *context, AppContainer &container, const QString &reportId);

// The letterhead of the report view: lab, patient, registration and consultant, the QR tile and
// the patient id; one row from 560 pixels of its width, one column below. Each arrangement makes
// its own QR tile, which resolves the link once.
class ReportViewHeader : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowFrom = 560;
    // `logo`: the lab's logo picture, none while it has none (the product mark then).
    ReportViewHeader(AppContainer &container, ReportDetail report, std::optional<LabProfile> profile,
        std::optional<QByteArray> logo, QWidget *parent = nullptr);
    bool isRow() const { return m_row; }
    VerificationQrTile *qrTile() const { return m_tile; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(bool row);

    AppContainer &m_container;
    ReportDetail m_report;
    std::optional<LabProfile> m_profile;
    std::optional<QByteArray> m_logo;
    bool m_row = false;
    QWidget *m_arrangement = nullptr;
    VerificationQrTile *m_tile = nullptr;
};

// One report as the lab checks it before release, with its three release actions.
class ReportViewScreen : public ReportPageFrame
{
    Q_OBJECT
public:
    enum class Content { loading, error, report };

    ReportViewScreen(AppContainer &container, QString reportId, QWidget *parent = nullptr);
    ~ReportViewScreen() override;

    Content content() const { return m_content; }
    const std::optional<ReportDetail> &report() const { return m_report; }
    ReportRelease *release() const { return m_release; }
    ReleaseButtons *buttons() const { return m_buttons; }
    ReportViewHeader *header() const { return m_header; }

    void handleGeneratePdf();
    void handleDirectPrint();
    void handleSendWhatsApp();

private:
    static QCoro::Task<> load(QPointer<ReportViewScreen> self, AppContainer &container, QString reportId);
    void rebuild();
    void startRelease(ReleaseAction action);

    AppContainer &m_container;
    std::optional<ReportDetail> m_report;
    Content m_content = Content::loading;
    std::unique_ptr<FollowedState<LabProfileState>> m_profile;
    LabLogoPicture *m_logo;
    ReportRelease *m_release;
    ReleaseButtons *m_buttons = nullptr;
    ReportViewHeader *m_header = nullptr;
};

// The present lab profile, none while it loads or after it failed.
std::optional<LabProfile> loadedProfile(const LabProfileState &state);

namespace report_view {
inline const QString kLoadFailed = QStringLiteral("Unable to load this report right now.");
}

} // namespace quorvel
