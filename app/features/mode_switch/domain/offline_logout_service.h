#pragma once

#include "core/auth/offline_owner.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

struct OfflineLogoutResult
{
    bool ok = false; // this PC is out of offline mode
    QString message; // one sentence for the user, shown when not ok
    std::optional<QString> backupFolder; // the safety copy's folder name
    bool liveDatabaseRemoved = false;
};

// Takes this PC out of offline mode: stops sync, saves a verified safety copy, forgets the owner
// and removes the live data. Never throws; a failure leaves offline mode running.
class OfflineLogoutService
{
public:
    virtual ~OfflineLogoutService() = default;
    virtual QCoro::Task<OfflineLogoutResult> logout(OfflineOwnerRecord owner) = 0;
    // How many items wait in the outbox now: what would not reach the server if the last
    // attempt to send them fails. Zero when it cannot be read.
    virtual QCoro::Task<qint64> waitingItems() { co_return 0; }
};

} // namespace quorvel
