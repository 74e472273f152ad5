#pragma once

#include "features/auth/domain/sign_up_request.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// The account operations. Every failure is an AuthFailure carrying one sentence for the user.
// None of them depends on the data mode.
class AuthRepository
{
public:
    virtual ~AuthRepository() = default;

    virtual QCoro::Task<> login(QString email, QString password) = 0;
    // logoBytes: the picture as picked (PNG, JPEG or WebP), or none.
    virtual QCoro::Task<SignUpResult> signUp(QString email, QString labName, std::optional<QByteArray> logoBytes,
        QString mobileNumber, QString ownerName, QString password)
        = 0;
    virtual QCoro::Task<> logout() = 0;
    virtual QCoro::Task<> sendPasswordResetEmail(QString email) = 0;
};

} // namespace quorvel
