#pragma once

#include "core/di/app_container.h"
#include "core/widgets/app_drawer.h"
#include "features/dashboard/presentation/dashboard_section.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <memory>

class QVariantAnimation;

namespace quorvel {

class IsAdminNotifier;

class DashboardSidebar;

// The content of one section; each section's screen is created anew whenever it is chosen.
class DashboardContent : public QWidget
{
    Q_OBJECT
public:
    DashboardContent(
        AppContainer &container, DashboardSection section, SectionCallback onSelect, QWidget *parent = nullptr);
    DashboardSection section() const { return m_section; }
    QWidget *screen() const { return m_screen; }
    // The screen of a section (the placeholder for the features still to come).
    static QWidget *createScreen(AppContainer &container, DashboardSection section, SectionCallback onSelect);

private:
    DashboardSection m_section;
    QWidget *m_screen;
};

// Shows one DashboardContent at a time; a new one fades in while rising from 1.5 % of its
// height, laid over the outgoing one for the 200 ms the change takes.
class DashboardContentSwitcher : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTransitionMs = 200;
    explicit DashboardContentSwitcher(QWidget *parent = nullptr);
    void show(DashboardContent *content);
    DashboardContent *current() const { return m_current; }
    bool isTransitioning() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place(qreal progress);
    QPointer<DashboardContent> m_current;
    QPointer<DashboardContent> m_outgoing;
    QPointer<QVariantAnimation> m_animation;
};

// The hub once a lab user is in: the sidebar (or, below 600 pixels, an app bar with a drawer
// holding it) and the selected section's content. An operator sees the console instead.
class DashboardScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 600;

    explicit DashboardScreen(AppContainer &container, QWidget *parent = nullptr);

    DashboardSection selectedSection() const { return m_selected; }
    // The one way to change the section.
    void selectSection(DashboardSection section);

    bool isNarrow() const { return m_narrow; }
    bool isShowingAdminConsole() const { return m_admin; }
    DashboardSidebar *sidebar() const { return m_sidebar; }
    AppDrawer *drawer() const { return m_drawer; }
    QWidget *appBar() const { return m_appBar; }
    DashboardContent *content() const;
    QMargins contentInsets() const;
    static QMargins insetsFor(DashboardSection section, bool narrow);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void watchAdminFlag();
    void rebuild();
    void applyInsets();

    AppContainer &m_container;
    DashboardSection m_selected = DashboardSection::dashboard;
    bool m_narrow = false;
    bool m_admin = false;
    QWidget *m_root = nullptr;
    QWidget *m_contentHost = nullptr;
    DashboardContentSwitcher *m_switcher = nullptr;
    DashboardSidebar *m_sidebar = nullptr;
    QPointer<AppDrawer> m_drawer;
    QWidget *m_appBar = nullptr;
    std::unique_ptr<ProviderWatch<IsAdminNotifier>> m_adminWatch;
    QMetaObject::Connection m_adminConnection;
};

} // namespace quorvel
