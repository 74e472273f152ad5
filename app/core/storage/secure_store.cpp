#include "core/storage/secure_store.h"

#include "core/async/shared_task.h"
#include "core/utils/errors.h"

namespace quorvel {

namespace {
const QString kCheckKey = QStringLiteral("quorvel_store_check");
const QString kCheckValue = QStringLiteral("ok");
} // namespace

QCoro::Task<std::optional<QString>> secureStoreProblem(
    std::shared_ptr<SecureStore> store, std::chrono::milliseconds limit, Clock &clock)
{
    QString step = QStringLiteral("writing");
    try {
        QCoro::Task<> writing = withTimeout(store->write(kCheckKey, kCheckValue), limit, clock);
        co_await std::move(writing);
        step = QStringLiteral("reading back");
        QCoro::Task<std::optional<QString>> reading = withTimeout(store->read(kCheckKey), limit, clock);
        const std::optional<QString> read = co_await std::move(reading);
        if (read != std::optional<QString>(kCheckValue))
            co_return QStringLiteral("the check entry did not read back");
        step = QStringLiteral("removing");
        QCoro::Task<> removing = withTimeout(store->remove(kCheckKey), limit, clock);
        co_await std::move(removing);
    } catch (...) {
        co_return step + QStringLiteral(" the check entry failed: ") + describeError(std::current_exception());
    }
    co_return std::nullopt;
}

QString missingSecureStoreReason()
{
#ifdef Q_OS_WIN
    return QStringLiteral("the Windows Credential Manager does not accept Quorvel's entries");
#else
    return QStringLiteral("this desktop has no working secure store (a Secret Service such as GNOME Keyring)");
#endif
}

} // namespace quorvel
