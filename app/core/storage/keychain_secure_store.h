#pragma once

#include "core/storage/secure_store.h"

namespace quorvel {

// The platform's secret store: the Credential Manager on Windows, the Secret Service on Linux
// (through qtkeychain). It never falls back to storing secrets in a plain file: without a secret
// service, every call fails with SecureStoreError.
class KeychainSecureStore : public SecureStore
{
public:
    explicit KeychainSecureStore(QString service = defaultService());

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    static QString defaultService();

private:
    QString m_service;
};

} // namespace quorvel
