#pragma once

// The secure key-value store: secrets (the remembered backend session, the device's sync token)
// live here and nowhere else — never in the preferences file, never in the log.

#include "core/async/clock.h"
#include "core/di/app_container.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

// A failure of the store. Its message never contains the stored value.
class SecureStoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class SecureStore
{
public:
    virtual ~SecureStore() = default;

    // The value, or none when nothing is stored under the key.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a key that holds nothing is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The platform's store (Credential Manager on Windows, Secret Service on Linux), with values too
// large for one entry split over several.
extern const Provider<SecureStore> secureStoreProvider;

// Whether `store` can keep a secret at all: writes a check entry, reads it back and removes it,
// each step within `limit`. None when it can; otherwise what failed, for the log (never a stored
// value). A desktop without a Secret Service may read (finding nothing) yet refuse every write,
// so reading alone proves nothing.
QCoro::Task<std::optional<QString>> secureStoreProblem(std::shared_ptr<SecureStore> store,
    std::chrono::milliseconds limit = std::chrono::seconds(5), Clock &clock = Clock::system());

// Why this PC cannot keep secrets, as a clause for the user ("...: <this>, so ...").
QString missingSecureStoreReason();

} // namespace quorvel
