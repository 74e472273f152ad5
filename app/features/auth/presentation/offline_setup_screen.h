#pragma once

#include "core/di/app_container.h"

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quorvel {

class AppBar;
class AppTextField;
class InlineErrorBanner;
class PrimaryButton;
class ProgressSpinner;

// One set-up of offline mode: the step in progress, the failure to show, or the warnings of a
// finished set-up. It never runs two set-ups at once.
class OfflineSetupController : public QObject
{
    Q_OBJECT
public:
    enum class Phase { idle, running, failed, finished };

    explicit OfflineSetupController(AppContainer &container, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    const QString &step() const { return m_step; }
    const QString &failure() const { return m_failure; }
    const QStringList &warnings() const { return m_warnings; }

    // Ignored while a set-up runs.
    QCoro::Task<> start(QString email, QString password);

Q_SIGNALS:
    void changed();

private:
    void setStep(const QString &step);

    AppContainer &m_container;
    Phase m_phase = Phase::idle;
    QString m_step;
    QString m_failure;
    QStringList m_warnings;
};

// Sets this PC up for offline mode for the lab whose owner signs in here. Opened over the auth
// screen or the choose-mode screen; going back returns there.
class OfflineSetupScreen : public QWidget
{
    Q_OBJECT
public:
    OfflineSetupScreen(AppContainer &container, std::optional<QString> email = std::nullopt, QWidget *parent = nullptr);

    AppBar *appBar() const { return m_appBar; }
    AppTextField *emailField() const { return m_email; }
    AppTextField *passwordField() const { return m_password; }
    PrimaryButton *setUpButton() const { return m_setUp; }
    PrimaryButton *continueButton() const { return m_continue; }
    OfflineSetupController *controller() const { return m_controller; }
    QLabel *stepLabel() const { return m_stepLabel; }
    InlineErrorBanner *errorBanner() const { return m_error; }
    QWidget *warningsPanel() const { return m_warningsPanel; }

    void submit();

private:
    void refresh();
    void openDashboard();

    AppContainer &m_container;
    OfflineSetupController *m_controller;
    AppBar *m_appBar;
    AppTextField *m_email;
    AppTextField *m_password;
    InlineErrorBanner *m_error;
    QWidget *m_progressRow;
    ProgressSpinner *m_spinner;
    QLabel *m_stepLabel;
    QWidget *m_warningsPanel;
    QLabel *m_warningsText;
    PrimaryButton *m_setUp;
    PrimaryButton *m_continue;
};

} // namespace quorvel
