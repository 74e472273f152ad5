#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// Field rules shared by every form. Each yields none when the value is valid, otherwise the
// message shown under the field. A missing value counts as empty.
class Validators
{
public:
    using Result = std::optional<QString>;

    static Result required(const std::optional<QString> &value, const QString &fieldName);
    static Result name(const std::optional<QString> &value, const QString &fieldName);
    static Result email(const std::optional<QString> &value);
    static Result mobile(const std::optional<QString> &value);
    // The sign-up password rules.
    static Result password(const std::optional<QString> &value);
    // Signing in only asks for a password.
    static Result loginPassword(const std::optional<QString> &value);
};

} // namespace quorvel
