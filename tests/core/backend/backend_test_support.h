#pragma once

// A backend client over the fake transport, with a clock the test moves.

#include "core/backend/backend_client.h"

#include "support/fake_http_transport.h"
#include "support/qt_printers.h"
#include "support/test_support.h"

namespace quorvel::test {

inline constexpr const char *kTestBackendUrl = "https://backend.test";
inline constexpr const char *kTestKey = "sb_publishable_test_key";

// A session store that keeps the text in memory and counts what happened to it.
class RecordingSessionStore : public SessionStore
{
public:
    std::optional<QString> stored;
    int persists = 0;
    int removals = 0;
    bool failReads = false;

    QCoro::Task<bool> hasAccessToken() override { co_return stored.has_value(); }
    QCoro::Task<std::optional<QString>> accessToken() override
    {
        if (failReads)
            throw std::runtime_error("secure store unavailable");
        co_return std::optional<QString>(stored); // a copy: co_return would move the member out
    }
    QCoro::Task<> persistSession(QString text) override
    {
        ++persists;
        stored = text;
        co_return;
    }
    QCoro::Task<> removePersistedSession() override
    {
        ++removals;
        stored.reset();
        co_return;
    }
};

// A token answer of the authentication service.
inline Json tokenAnswer(const QString &access, const QString &refresh, qint64 expiresIn = 3600,
    const QString &userId = QStringLiteral("11111111-1111-4111-8111-111111111111"),
    const QString &email = QStringLiteral("owner@lab.test"))
{
    return Json {{"access_token", access}, {"token_type", "bearer"}, {"expires_in", expiresIn},
        {"refresh_token", refresh},
        {"user", Json {{"id", userId}, {"email", email}, {"user_metadata", Json::object()}}}};
}

// The error of type E the task fails with; any other outcome fails the test.
template<typename E, typename T>
E failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const E &e) {
        return e;
    } catch (...) {
        ADD_FAILURE() << qPrintable(describeError(std::current_exception()));
        throw;
    }
    ADD_FAILURE() << "the task did not fail";
    throw std::logic_error("no failure");
}

class BackendClientTest : public AppSupportTest
{
public:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        transport = std::make_shared<FakeHttpTransport>(clock);
        store = std::make_shared<RecordingSessionStore>();
    }

    std::shared_ptr<BackendClient> makeClient(BackendClientOptions options = {})
    {
        if (options.url.isEmpty())
            options.url = QString::fromLatin1(kTestBackendUrl);
        if (options.key.isEmpty())
            options.key = QString::fromLatin1(kTestKey);
        return BackendClient::create(options, transport, store, clock);
    }

    // Signs the client in through the fake password grant.
    void signIn(BackendClient &client, const QString &access = QStringLiteral("access-1"),
        const QString &refresh = QStringLiteral("refresh-1"), qint64 expiresIn = 3600)
    {
        transport->on("POST", QStringLiteral("/auth/v1/token"),
            FakeHttpTransport::Reply::json(200, tokenAnswer(access, refresh, expiresIn)));
        runTask(client.auth().signInWithPassword(QStringLiteral("owner@lab.test"), QStringLiteral("pw")));
    }

    FakeClock clock {QDateTime::currentDateTimeUtc()};
    std::shared_ptr<FakeHttpTransport> transport;
    std::shared_ptr<RecordingSessionStore> store;
};

} // namespace quorvel::test
