#pragma once

#include "core/di/app_container.h"
#include "core/theme/app_text_styles.h"
#include "features/dashboard/presentation/dashboard_section.h"

#include <QEasingCurve>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace quorvel {

class InkRipple;
class Navigator;

class DialogCard;
class ElidedLabel;
class IconView;

struct SidebarNavItem
{
    DashboardSection section;
    QString label;
    QString icon;
};

const std::vector<SidebarNavItem> &sidebarMainItems();
const std::vector<SidebarNavItem> &sidebarSettingsItems();

// A rounded row that tints while hovered and lights up while selected; a click runs onTap. A
// change of look fades the background over 150 ms, easing out.
class HoverableTile : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kBackgroundMs = 150;
    static QEasingCurve backgroundCurve();

    HoverableTile(QWidget *child, std::function<void()> onTap, bool selected, QWidget *parent = nullptr);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }
    void setSelected(bool selected);
    void setHovered(bool hovered);
    void setOnTap(std::function<void()> onTap);
    // The background the tile settles on in its state, and the one painted now.
    QColor targetBackground() const;
    QColor background() const { return m_background; }
    // The running change of background, if any.
    QVariantAnimation *backgroundAnimation() const { return m_backgroundAnimation; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void moveBackground();

    std::function<void()> m_onTap;
    InkRipple *m_ripple;
    bool m_selected;
    bool m_hovered = false;
    QColor m_background;
    QPointer<QVariantAnimation> m_backgroundAnimation;
};

// One section's row of the sidebar: icon and label, blue and semi-bold while selected, muted and
// medium otherwise; the label's style moves between the two over 180 ms.
class SidebarTile : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLabelStyleMs = 180;
    static TextStyle labelStyle(bool selected);

    SidebarTile(const SidebarNavItem &item, bool selected, std::function<void()> onTap, QWidget *parent = nullptr);
    const SidebarNavItem &item() const { return m_item; }
    bool isSelected() const { return m_tile->isSelected(); }
    void setSelected(bool selected);
    HoverableTile *tile() const { return m_tile; }
    // The label's style as drawn now (between the two looks while it changes).
    TextStyle currentLabelStyle() const { return m_labelStyle; }
    QColor iconColor() const;
    QVariantAnimation *labelAnimation() const { return m_labelAnimation; }

private:
    void applyLabelStyle(const TextStyle &style);

    SidebarNavItem m_item;
    HoverableTile *m_tile;
    IconView *m_icon;
    ElidedLabel *m_label;
    TextStyle m_labelStyle;
    QPointer<QVariantAnimation> m_labelAnimation;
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

    SidebarTile *sectionTile(DashboardSection section) const;
    HoverableTile *tileFor(DashboardSection section) const;
    HoverableTile *logoutTile() const { return m_logoutTile; }

private:
    void rebuild();
    void setLoggingOut(bool on);
    // Where a logout navigates and speaks: the root navigator, which outlives a sidebar that the
    // dashboard rebuilds mid-logout.
    static Navigator *rootNavigator(QPointer<DashboardSidebar> self);
    static void showMessageOn(QPointer<DashboardSidebar> self, const QString &text);
    static QCoro::Task<> runOnlineLogout(QPointer<DashboardSidebar> self, AppContainer *container);
    static QCoro::Task<> runOfflineLogout(QPointer<DashboardSidebar> self, AppContainer *container);

    AppContainer &m_container;
    DashboardSection m_selected;
    SectionCallback m_onSelect;
    bool m_isLoggingOut = false;
    bool m_isConfirmingLogout = false;
    QWidget *m_body = nullptr;
    HoverableTile *m_logoutTile = nullptr;
    std::vector<SidebarTile *> m_sectionTiles;
};

// The cards of the offline logout's dialogs (exposed for the screen renderer).
// `waiting`: items in the outbox that would not reach the server if the last attempt fails.
DialogCard *buildOfflineLogoutDialog(qint64 waiting = 0);
DialogCard *buildOfflineLogoutProgressDialog();
DialogCard *buildLoggedOutDialog();

} // namespace quorvel
