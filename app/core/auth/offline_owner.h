#pragma once

#include "core/di/app_container.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

struct OfflineOwnerRecord
{
    QString ownerId;
    QString deviceId;
    QDateTime savedAt;

    bool operator==(const OfflineOwnerRecord &other) const = default;
};

// Holds the owner of this PC's offline data for the run (none until start-up sets it).
// Replacing it rebuilds every provider built from offlineOwnerProvider.
class OfflineOwnerNotifier : public QObject
{
    Q_OBJECT
public:
    explicit OfflineOwnerNotifier(AppContainer &container);

    const std::optional<OfflineOwnerRecord> &record() const { return m_record; }
    void set(std::optional<OfflineOwnerRecord> record);

Q_SIGNALS:
    void changed();

private:
    AppContainer &m_container;
    std::optional<OfflineOwnerRecord> m_record;
};

extern const Provider<OfflineOwnerNotifier> offlineOwnerProvider;

class NoOfflineOwnerError : public std::runtime_error
{
public:
    NoOfflineOwnerError()
        : std::runtime_error("No offline owner is set on this PC.")
    { }
};

// The owner's id for a local data source being built (which then depends on the owner);
// throws NoOfflineOwnerError when there is none, so no local data source is ever unscoped.
QString requireOfflineOwnerId(AppContainer &container);

class OfflineOwnerStoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Keeps the one OfflineOwnerRecord across runs, as a small JSON file in the application-support
// folder, replaced atomically.
class OfflineOwnerStore
{
public:
    virtual ~OfflineOwnerStore() = default;

    // The stored record, or none. Throws OfflineOwnerStoreError when the file cannot be read or
    // does not hold a valid record.
    virtual QCoro::Task<std::optional<OfflineOwnerRecord>> read();
    virtual QCoro::Task<> save(OfflineOwnerRecord record);
    virtual QCoro::Task<> clear();

    static QString fileName() { return QStringLiteral("offline_owner.json"); }

    // The identifier this PC enrols for sync under: made on the first set-up and kept beside the
    // record (a logout leaves it), so that a PC set up again is the same PC to the server, which
    // lets only one PC per lab sync. Never fails: without a usable file a new one is made (and
    // kept when it can be).
    static QString deviceIdForThisPc();
    static QString deviceIdFileName() { return QStringLiteral("device_id"); }
};

extern const Provider<OfflineOwnerStore> offlineOwnerStoreProvider;

} // namespace quorvel
