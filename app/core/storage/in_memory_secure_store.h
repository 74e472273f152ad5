#pragma once

#include "core/storage/secure_store.h"

#include <QHash>
#include <QStringList>

namespace quorvel {

// A secure store in memory, for tests and tools. It can refuse values larger than a limit, as
// the Windows credential store does, and fail on request as a desktop without a working secure
// store does.
class InMemorySecureStore : public SecureStore
{
public:
    explicit InMemorySecureStore(qsizetype maxValueBytes = 0)
        : m_maxValueBytes(maxValueBytes)
    { }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (failReads)
            throw SecureStoreError("the secure store is not available");
        if (failNextReads > 0) {
            --failNextReads;
            throw SecureStoreError("the secure store did not answer this time");
        }
        ++reads;
        const auto it = values.constFind(key);
        if (it == values.constEnd())
            co_return std::nullopt;
        co_return std::optional<QString>(*it);
    }

    QCoro::Task<> write(QString key, QString value) override
    {
        if (failWrites)
            throw SecureStoreError("the secure store is not available");
        if (refusedKeys.contains(key))
            throw SecureStoreError("the secure store refused this entry");
        if (m_maxValueBytes > 0 && value.toUtf8().size() > m_maxValueBytes)
            throw SecureStoreError("the value is larger than one entry of the store may be");
        ++writes;
        values.insert(key, value);
        co_return;
    }

    QCoro::Task<> remove(QString key) override
    {
        if (failWrites)
            throw SecureStoreError("the secure store is not available");
        values.remove(key);
        co_return;
    }

    QHash<QString, QString> values;
    // Both on: a desktop with no session bus; writes alone: a session bus without a keyring.
    bool failReads = false;
    bool failWrites = false;
    // Reads that fail once each before the store answers again (a store that stumbles).
    int failNextReads = 0;
    // Keys whose writes are refused while every other works.
    QStringList refusedKeys;
    int reads = 0;
    int writes = 0;

private:
    qsizetype m_maxValueBytes;
};

} // namespace quorvel
