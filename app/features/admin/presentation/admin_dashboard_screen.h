#pragma once

#include "core/di/app_container.h"
#include "core/di/followed_state.h"
#include "features/admin/presentation/admin_providers.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace quorvel {

class AdminTable;
class AppButton;

// The labs of the console: one row per lab, "Manage" opening its detail page.
class LabsTable : public QWidget
{
    Q_OBJECT
public:
    LabsTable(const QList<AdminLabSummary> &labs, QWidget *parent = nullptr);
    AdminTable *table() const { return m_table; } // none when there are no labs

Q_SIGNALS:
    void manageRequested(const quorvel::AdminLabSummary &lab);

private:
    AdminTable *m_table = nullptr;
};

// The operator's console: every registered lab, with Refresh and Logout. Shown by the dashboard
// in its own place for an operator.
class AdminDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Content { loading, error, labs };

    explicit AdminDashboardScreen(AppContainer &container, QWidget *parent = nullptr);

    Content content() const { return m_content; }
    QString errorText() const;
    LabsTable *labsTable() const;
    AppButton *refreshButton() const { return m_refresh; }
    AppButton *logoutButton() const { return m_logout; }

    void handleLogout();

private:
    void showState();
    void invalidateLabs();
    void openLab(const AdminLabSummary &lab);

    AppContainer &m_container;
    std::unique_ptr<FollowedState<AdminLabsNotifier>> m_labs;
    Content m_content = Content::loading;
    QVBoxLayout *m_body;
    QWidget *m_state = nullptr;
    AppButton *m_refresh;
    AppButton *m_logout;
};

} // namespace quorvel
