#pragma once

#include "core/di/app_container.h"
#include "core/di/async_value.h"
#include "core/sync/sync_status.h"
#include "features/lab_profile/domain/lab_profile.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppButton;
class LabProfileState;

// The frame both status cards share: an icon tile, the title and the mode badge, a description,
// a divider, label/value rows and an optional action under them.
class ModeCard : public QWidget
{
    Q_OBJECT
public:
    using InfoRow = QPair<QString, QString>; // label, value

    ModeCard(const QString &icon, const QString &title, const QString &description, bool offline,
        const QList<InfoRow> &rows, QWidget *action = nullptr, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    // The value beside `label`; empty when there is no such row.
    QString valueOf(const QString &label) const;
    void setValue(const QString &label, const QString &value);
    QStringList labels() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QList<QPair<QString, QLabel *>> m_values;
};

// The account card of online mode, for the loaded lab profile.
class OnlineModeStatusCard : public ModeCard
{
    Q_OBJECT
public:
    explicit OnlineModeStatusCard(const LabProfile &profile, QWidget *parent = nullptr);
};

// The card of offline mode: this PC, the state of the cloud sync and a way to the backup screen.
// The sync line is worked out when the status arrives and does not advance on its own.
class OfflineModeStatusCard : public ModeCard
{
    Q_OBJECT
public:
    explicit OfflineModeStatusCard(AppContainer &container, QWidget *parent = nullptr);
    ~OfflineModeStatusCard() override;

    // "Checking...", "Not available right now", or the last sync's age and what waits to be sent.
    static QString syncLine(const AsyncValue<SyncStatus> &status, const QDateTime &now);
    // How long before `now` `time` was, in whole units cut down: "just now", "5 min ago",
    // "1 hour ago", "3 days ago".
    static QString ago(const QDateTime &time, const QDateTime &now);

    AppButton *backupButton() const { return m_backup; }

private:
    void attach();
    void refresh();

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<SyncStatusState>> m_watch;
    std::shared_ptr<SyncStatusState> m_status;
    QMetaObject::Connection m_connection;
    AppButton *m_backup = nullptr;
};

// The online section of the user settings: the account card for the lab profile, with its
// loading and failure states.
class OnlineAccountSection : public QWidget
{
    Q_OBJECT
public:
    static const QString kLoadFailed;

    explicit OnlineAccountSection(AppContainer &container, QWidget *parent = nullptr);
    ~OnlineAccountSection() override;

    QWidget *current() const { return m_current; }

private:
    void attach();
    void refresh();

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<LabProfileState>> m_watch;
    std::shared_ptr<LabProfileState> m_profile;
    QMetaObject::Connection m_connection;
    QWidget *m_current = nullptr;
};

} // namespace quorvel
