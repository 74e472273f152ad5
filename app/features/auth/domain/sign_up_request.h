#pragma once

#include "core/utils/json.h"

#include <QString>

namespace quorvel {

// A new lab's account. The texts are trimmed by the caller, except the password.
struct SignUpRequest
{
    QString labName;
    QString ownerName;
    QString mobileNumber;
    QString email;
    QString password;

    // The user metadata stored with the account (the backend creates the lab's row from it);
    // the e-mail and password are not part of it.
    Json toUserMetadata() const
    {
        return Json {{"lab_name", labName}, {"owner_name", ownerName}, {"mobile_number", mobileNumber}};
    }
};

struct SignUpResult
{
    // True when the answer carried no session: the address must be confirmed before signing in.
    bool needsEmailVerification = false;

    bool operator==(const SignUpResult &) const = default;
};

} // namespace quorvel
