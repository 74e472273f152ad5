#pragma once

// The secure key-value store: secrets (the remembered backend session, the device's sync token)
// live here and nowhere else — never in the preferences file, never in the log.

#include "core/di/app_container.h"

#include <QString>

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

} // namespace quorvel
