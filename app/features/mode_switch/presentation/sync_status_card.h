#pragma once

// The one place where the user sees and steers cloud synchronisation in offline mode: what it is
// for, the state of the outbox and the last run, one switch per kind of data and "Sync now". It
// shows the state as read when it is built and again after each of its own actions; scheduled
// runs that end meanwhile do not refresh it.

#include "core/di/app_container.h"
#include "core/sync/sync_status.h"

#include <QDateTime>
#include <QFrame>
#include <QPointer>

#include <memory>

#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppButton;
class AppSwitch;
class ProgressSpinner;

class SyncStatusCard : public QFrame
{
    Q_OBJECT
public:
    explicit SyncStatusCard(AppContainer &container, QWidget *parent = nullptr);
    ~SyncStatusCard() override;

    // The age of the last success: "just now", "<n> min ago", "1 hour ago", "<n> hours ago",
    // "1 day ago", "<n> days ago" (whole units, rounded down).
    static QString ago(const QDateTime &lastSuccessAt, const QDateTime &now);

    // A manual run for the stored offline owner; nothing without one.
    QCoro::Task<> syncNow();
    // Stores the choice, records it in the audit log and reads the status again.
    QCoro::Task<> setChannel(QString channel, bool enabled);
    // While syncing is paused for want of the lab's sign-in: the sign-in that renews this PC's
    // sync access, then a manual run for what waits.
    QCoro::Task<> signIn();
    void showSnack(const QString &text, bool failure);

    bool isSyncing() const { return m_syncing; }
    // While set, the button shows "Syncing…" with a spinner and is disabled.
    void setSyncing(bool syncing);
    AppButton *syncButton() const { return m_syncButton; }
    // Shown only while syncing is paused for want of the lab's sign-in.
    AppButton *signInButton() const { return m_signInButton; }
    // The text lines of the status area (age and counts), its message, and the channel switches
    // in channel order; empty while loading or after a failed read.
    QStringList statusLines() const;
    QLabel *messageLabel() const { return m_message; }
    QList<AppSwitch *> switches() const { return m_switches; }
    QLabel *failureLabel() const { return m_failure; }
    QWidget *loadingIndicator() const { return m_loading; }

private:
    void attachStatus();
    void refresh();
    void buildStatus(const SyncStatus &status);
    void invalidateStatus();

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<SyncStatusState>> m_watch;
    std::shared_ptr<SyncStatusState> m_state;
    QMetaObject::Connection m_stateConnection;
    bool m_syncing = false;

    QVBoxLayout *m_area;
    QWidget *m_loading;
    QLabel *m_failure;
    QWidget *m_status = nullptr;
    QList<QLabel *> m_lines;
    QLabel *m_message = nullptr;
    QList<AppSwitch *> m_switches;
    AppButton *m_syncButton;
    AppButton *m_signInButton;
    ProgressSpinner *m_spinner;
};

} // namespace quorvel
