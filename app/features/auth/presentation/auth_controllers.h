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

// What the three controllers share: the container they read their use case from, and the
// signal of a state change.
class AuthFormController : public QObject
{
    Q_OBJECT
public:
    explicit AuthFormController(AppContainer &container, QObject *parent = nullptr)
        : QObject(parent)
        , m_container(container)
    { }

Q_SIGNALS:
    void changed();

protected:
    AppContainer &m_container;
};

class LoginController : public AuthFormController
{
    Q_OBJECT
public:
    using AuthFormController::AuthFormController;

    const AsyncValue<std::monostate> &state() const { return m_state; }
    // Signs in with the e-mail trimmed and the password exactly as typed; after a success it
    // records the `auth.login` audit entry without waiting for it.
    QCoro::Task<> submit(QString email, QString password);

private:
    void setState(AsyncValue<std::monostate> state);

    AsyncValue<std::monostate> m_state = AsyncValue<std::monostate>::data({});
};

class SignUpController : public AuthFormController
{
    Q_OBJECT
public:
    using AuthFormController::AuthFormController;

    const AsyncValue<std::optional<SignUpResult>> &state() const { return m_state; }
    // The texts trimmed, the password as typed.
    QCoro::Task<> submit(QString email, QString labName, std::optional<QByteArray> logoBytes, QString mobileNumber,
        QString ownerName, QString password);

private:
    void setState(AsyncValue<std::optional<SignUpResult>> state);

    AsyncValue<std::optional<SignUpResult>> m_state = AsyncValue<std::optional<SignUpResult>>::data(std::nullopt);
};

class ForgotPasswordController : public AuthFormController
{
    Q_OBJECT
public:
    using AuthFormController::AuthFormController;

    const AsyncValue<std::monostate> &state() const { return m_state; }
    QCoro::Task<> submit(QString email);

private:
    void setState(AsyncValue<std::monostate> state);

    AsyncValue<std::monostate> m_state = AsyncValue<std::monostate>::data({});
};

} // namespace quorvel
