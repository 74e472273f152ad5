#pragma once

#include "core/storage/secure_store.h"

#include <memory>

namespace quorvel {

// Splits values larger than one entry of the underlying store may hold (a Windows credential
// holds at most 2,560 bytes) over several entries: "<key>#1".."<key>#n", with the entry under
// the key itself naming the parts and the SHA-256 of the whole. A value read back whose parts
// are missing or do not match counts as absent, never as a damaged secret.
class ChunkedSecureStore : public SecureStore
{
public:
    static constexpr qsizetype kDefaultEntryBytes = 2000;

    explicit ChunkedSecureStore(std::shared_ptr<SecureStore> inner, qsizetype entryBytes = kDefaultEntryBytes);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // The pieces a value is written in, each at most `entryBytes` of UTF-8, never splitting a
    // character.
    static QStringList split(const QString &value, qsizetype entryBytes);

private:
    QCoro::Task<int> partCount(QString key);
    QCoro::Task<> removeParts(QString key, int from, int to);

    std::shared_ptr<SecureStore> m_inner;
    qsizetype m_entryBytes;
};

} // namespace quorvel
