#pragma once

// A test's own configuration file, and a container whose backend set-up runs over the fake
// transport and an in-memory secure store.

#include "core/config/dot_env.h"
#include "core/config/supabase_bootstrap.h"
#include "core/storage/in_memory_secure_store.h"
#include "core/storage/preferences_store.h"
#include "core/storage/secure_store.h"

#include "support/fake_http_transport.h"
#include "support/qt_printers.h"
#include "support/test_support.h"

#include <QFile>

namespace quorvel::test {

class ConfigTest : public AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        DotEnv::resetForTesting();
        envPath = supportFile(QStringLiteral("test.env"));
        DotEnv::setSourcePathForTesting(envPath);
    }
    void TearDown() override
    {
        DotEnv::resetForTesting();
        AppSupportTest::TearDown();
    }

    // Starts the diagnostic log afresh, as a new process would.
    void clearLog()
    {
        StartupDiagnostics::flush();
        StartupDiagnostics::resetForTesting();
        QFile::remove(supportFile(StartupDiagnostics::logFileName()));
    }

    void writeEnv(const QByteArray &content)
    {
        QFile file(envPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        DotEnv::setSourcePathForTesting(envPath); // forget what was loaded
    }

    // A container as one run of the program sees it: the given secure store (shared between
    // runs to stand for the platform's), the preferences file of the test folder.
    std::unique_ptr<AppContainer> makeContainer()
    {
        auto container = std::make_unique<AppContainer>();
        container->overrideWithValue<HttpTransport>(httpTransportProvider, transport);
        container->overrideWithValue<SecureStore>(secureStoreProvider, secureStore);
        return container;
    }

    QString envPath;
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    std::shared_ptr<InMemorySecureStore> secureStore = std::make_shared<InMemorySecureStore>();
};

} // namespace quorvel::test
