#include "features/tests/presentation/test_failures.h"

#include "features/tests/domain/lab_test.h"

namespace quorvel {

QString testFailureMessage(std::exception_ptr error, const QString &fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const TestFailure &failure) {
        return failure.message();
    } catch (...) {
        return fallback;
    }
}

QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> change, QString fallback)
{
    std::exception_ptr error;
    try {
        co_await std::move(change);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return std::nullopt;
    co_return testFailureMessage(error, fallback);
}

} // namespace quorvel
