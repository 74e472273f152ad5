#pragma once

#include "core/di/app_container.h"
#include "features/dashboard/presentation/dashboard_section.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace quorvel {

class DialogCard;

struct SidebarNavItem
{
    DashboardSection section;
    QString label;
    QString icon;
};

const std::vector<SidebarNavItem> &sidebarMainItems();
const std::vector<SidebarNavItem> &sidebarSettingsItems();

// A rounded row that tints while hovered and lights up while selected; a click runs onTap.
class HoverableTile : public QWidget
{
    Q_OBJECT
public:
    HoverableTile(QWidget *child, std::function<void()> onTap, bool selected, QWidget *parent = nullptr);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);
    void setOnTap(std::function<void()> onTap);
    QColor background() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onTap;
    bool m_selected;
    bool m_hovered = false;
};

// The dashboard's navigation column (240 wide) with both logout flows.
class DashboardSidebar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 240;
    static const QString kLockHeldMessage;
    static const QString kUnexpectedMessage;

    DashboardSidebar(
        AppContainer &container, DashboardSection selectedSection, SectionCallback onSelect, QWidget *parent = nullptr);

    DashboardSection selectedSection() const { return m_selected; }
    void setSelectedSection(DashboardSection section);

    bool isLoggingOut() const { return m_isLoggingOut; }
    bool isConfirmingLogout() const { return m_isConfirmingLogout; }
    bool isOffline() const;

    // The two logout flows; the logout tile runs the one of the current mode.
    QCoro::Task<> handleLogout();
    QCoro::Task<> handleOfflineLogout();
    void showMessage(const QString &text);

    HoverableTile *tileFor(DashboardSection section) const;
    HoverableTile *logoutTile() const { return m_logoutTile; }

private:
    void rebuild();
    void setLoggingOut(bool on);
    void pushFullPage(QWidget *screen);
    static QCoro::Task<> runOnlineLogout(QPointer<DashboardSidebar> self, AppContainer *container);
    static QCoro::Task<> runOfflineLogout(QPointer<DashboardSidebar> self, AppContainer *container);

    AppContainer &m_container;
    DashboardSection m_selected;
    SectionCallback m_onSelect;
    bool m_isLoggingOut = false;
    bool m_isConfirmingLogout = false;
    QWidget *m_body = nullptr;
    HoverableTile *m_logoutTile = nullptr;
    std::vector<std::pair<DashboardSection, HoverableTile *>> m_sectionTiles;
};

// The cards of the offline logout's dialogs (exposed for the screen renderer).
DialogCard *buildOfflineLogoutDialog();
DialogCard *buildOfflineLogoutProgressDialog();
DialogCard *buildLoggedOutDialog();

} // namespace quorvel
