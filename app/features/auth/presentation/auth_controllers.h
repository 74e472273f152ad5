#pragma once

// The controllers of the login form, the sign-up form and the reset dialog. Each form owns its
// controller (a new one per opening, so every form starts idle), watches changed() for the busy
// state, awaits submit() and then reads the final state once. The state is idle (data with no
// value) at first, loading while a submit runs, then data or an error holding the thrown object
// (an AuthFailure for everything the account operations report).

#include "core/di/app_container.h"
#include "core/di/async_value.h"
#include "features/auth/domain/sign_up_request.h"

#include <QObject>

#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

namespace quorvel {

class LoginController : public QObject
{
    Q_OBJECT
public:
    explicit LoginController(AppContainer &container, QObject *parent = nullptr);

    const AsyncValue<std::monostate> &state() const { return m_state; }
    // Signs in with the e-mail trimmed and the password exactly as typed; after a success it
    // records the `auth.login` audit entry without waiting for it.
    QCoro::Task<> submit(QString email, QString password);

Q_SIGNALS:
    void changed();

private:
    void setState(AsyncValue<std::monostate> state);

    AppContainer &m_container;
    AsyncValue<std::monostate> m_state = AsyncValue<std::monostate>::data({});
};

class SignUpController : public QObject
{
    Q_OBJECT
public:
    explicit SignUpController(AppContainer &container, QObject *parent = nullptr);

    const AsyncValue<std::optional<SignUpResult>> &state() const { return m_state; }
    // The texts trimmed, the password as typed.
    QCoro::Task<> submit(QString email, QString labName, std::optional<QByteArray> logoBytes, QString mobileNumber,
        QString ownerName, QString password);

Q_SIGNALS:
    void changed();

private:
    void setState(AsyncValue<std::optional<SignUpResult>> state);

    AppContainer &m_container;
    AsyncValue<std::optional<SignUpResult>> m_state = AsyncValue<std::optional<SignUpResult>>::data(std::nullopt);
};

class ForgotPasswordController : public QObject
{
    Q_OBJECT
public:
    explicit ForgotPasswordController(AppContainer &container, QObject *parent = nullptr);

    const AsyncValue<std::monostate> &state() const { return m_state; }
    QCoro::Task<> submit(QString email);

Q_SIGNALS:
    void changed();

private:
    void setState(AsyncValue<std::monostate> state);

    AppContainer &m_container;
    AsyncValue<std::monostate> m_state = AsyncValue<std::monostate>::data({});
};

} // namespace quorvel
