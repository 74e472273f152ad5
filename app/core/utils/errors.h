#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace quorvel {

// The readable type name of an error, such as "quorvel::TimeoutError" or "std::runtime_error".
QString errorTypeName(std::exception_ptr error);

// "<message>" of an error (its what()), or its type name when it has no message.
QString errorMessage(std::exception_ptr error);

// "<type name>: <message>", for diagnostic lines.
QString describeError(std::exception_ptr error);

// An error that carries one complete sentence meant for the user.
class UserFacingError : public std::runtime_error
{
public:
    explicit UserFacingError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The message of `error` when it is the feature's own failure (`Failure`, a UserFacingError),
// otherwise `fallback`: screens show their fixed sentence for anything else.
template<typename Failure>
QString failureMessageOr(std::exception_ptr error, const QString &fallback)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Failure &failure) {
        return failure.message();
    } catch (...) { }
    return fallback;
}

} // namespace quorvel
