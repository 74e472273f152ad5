#include "core/utils/validators.h"

#include <QRegularExpression>

namespace quorvel {

Validators::Result Validators::required(const std::optional<QString> &value, const QString &fieldName)
{
    if (!value || value->trimmed().isEmpty())
        return fieldName + QStringLiteral(" is required");
    return std::nullopt;
}

Validators::Result Validators::name(const std::optional<QString> &value, const QString &fieldName)
{
    if (auto missing = required(value, fieldName))
        return missing;
    if (value->trimmed().size() < 2)
        return fieldName + QStringLiteral(" must be at least 2 characters");
    return std::nullopt;
}

Validators::Result Validators::email(const std::optional<QString> &value)
{
    if (auto missing = required(value, QStringLiteral("Email")))
        return missing;
    static const QRegularExpression pattern(QStringLiteral(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)"));
    if (!pattern.match(value->trimmed()).hasMatch())
        return QStringLiteral("Enter a valid email address (e.g. name@example.com)");
    return std::nullopt;
}

Validators::Result Validators::mobile(const std::optional<QString> &value)
{
    if (auto missing = required(value, QStringLiteral("Mobile number")))
        return missing;
    static const QRegularExpression separators(QStringLiteral(R"([\s\-().])"));
    static const QRegularExpression pattern(QStringLiteral(R"(^\+?[0-9]{7,15}$)"));
    QString digits = value->trimmed();
    digits.remove(separators);
    if (!pattern.match(digits).hasMatch())
        return QStringLiteral("Enter a valid mobile number (7-15 digits, optional +)");
    return std::nullopt;
}

Validators::Result Validators::password(const std::optional<QString> &value)
{
    if (auto missing = required(value, QStringLiteral("Password")))
        return missing;
    const QString &text = *value;
    static const QRegularExpression upper(QStringLiteral("[A-Z]"));
    static const QRegularExpression lower(QStringLiteral("[a-z]"));
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    static const QString specials = QStringLiteral("!@#$%^&*(),.?\":{}|<>_-+=[]/\\;~`");
    if (text.size() < 8)
        return QStringLiteral("Password must be at least 8 characters");
    if (!upper.match(text).hasMatch())
        return QStringLiteral("Password must include at least one uppercase letter");
    if (!lower.match(text).hasMatch())
        return QStringLiteral("Password must include at least one lowercase letter");
    if (!digit.match(text).hasMatch())
        return QStringLiteral("Password must include at least one number");
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return specials.contains(c); }))
        return QStringLiteral("Password must include at least one special character");
    return std::nullopt;
}

Validators::Result Validators::loginPassword(const std::optional<QString> &value)
{
    return required(value, QStringLiteral("Password"));
}

} // namespace quorvel
