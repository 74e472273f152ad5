#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "features/admin/domain/admin_entities.h"

#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppBar;
class AppButton;
class AppSwitch;
namespace admin {
class SectionCard;
}

// The notifications the backend sent for one lab, loaded when shown.
class NotificationHistory : public QWidget
{
    Q_OBJECT
public:
    enum class Content { loading, error, empty, records };
    NotificationHistory(AppContainer &container, QString ownerId, QWidget *parent = nullptr);
    Content content() const { return m_content; }
    // The lines shown: the error or empty text, or two lines per record.
    QStringList texts() const;

private:
    void showState();

    std::shared_ptr<AsyncState<QList<AdminNotificationRecord>>> m_state;
    Content m_content = Content::loading;
    QVBoxLayout *m_layout;
    QWidget *m_body = nullptr;
};

// The loaded lab: its details, its SMS switch, its notification history and the way to its
// audit log.
class AdminLabManagementForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 720;
    AdminLabManagementForm(AppContainer &container, AdminLabSummary lab, QWidget *parent = nullptr);

    AppSwitch *smsSwitch() const { return m_switch; }
    QString smsSentence() const;
    NotificationHistory *history() const { return m_history; }
    AppButton *auditButton() const { return m_audit; }
    QList<admin::SectionCard *> sections() const;

private:
    void changeSms(bool enabled);
    void showSms(bool enabled);

    AppContainer &m_container;
    AdminLabSummary m_lab;
    AppSwitch *m_switch;
    QLabel *m_smsSentence;
    NotificationHistory *m_history;
    AppButton *m_audit;
};

// One lab, opened from the console with "Manage": loads the lab afresh when it opens.
class AdminLabDetailScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Content { loading, error, form };
    AdminLabDetailScreen(AppContainer &container, AdminLabSummary lab, QWidget *parent = nullptr);

    Content content() const { return m_content; }
    QString title() const;
    QString errorText() const;
    AdminLabManagementForm *form() const;

private:
    void showState();

    AppContainer &m_container;
    AdminLabSummary m_lab;
    std::shared_ptr<AsyncState<AdminLabSummary>> m_state;
    Content m_content = Content::loading;
    QVBoxLayout *m_root;
    AppBar *m_appBar = nullptr;
    QWidget *m_body = nullptr;
};

// "2026-03-07" and "2026-03-07 14:05", in local time.
QString adminDateText(const QDateTime &time);
QString adminDateTimeText(const QDateTime &time);

} // namespace quorvel
