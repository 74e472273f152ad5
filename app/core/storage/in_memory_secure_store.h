#pragma once

#include "core/storage/secure_store.h"

#include <QHash>

namespace quorvel {

// A secure store in memory, for tests and tools. It can refuse values larger than a limit, as
// the Windows credential store does, and fail on request.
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
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    int writes = 0;

private:
    qsizetype m_maxValueBytes;
};

} // namespace quorvel
