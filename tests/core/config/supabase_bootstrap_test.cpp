#include "core/config/supabase_bootstrap.h"

#include "core/auth/data_mode.h"
#include "core/config/login_network_diagnosis.h"
#include "core/config/supabase_config_values.h"
#include "core/storage/remember_me_local_storage.h"

#include "core/config/config_test_support.h"

namespace supabase_bootstrap_test {

using namespace quorvel;
using namespace quorvel::test;
using Reply = FakeHttpTransport::Reply;

namespace {

class SupabaseBootstrapTest : public ConfigTest
{
protected:
    // The set-up's outcome: empty on success, else the error's message.
    QString setUp(AppContainer &container)
    {
        try {
            runTask(container.read(supabaseBootstrapProvider)->init());
            return {};
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }

    QStringList summaryLines() { return logMessages().filter(QStringLiteral("SupabaseBootstrap: ")); }
};

const QString kKey = QStringLiteral("sb_publishable_Zq81kLmnOpQrStUvWxYz01234"); // 40 characters

} // namespace

TEST_F(SupabaseBootstrapTest, SetUpOverATableOfConfigurationFiles)
{
    struct Case
    {
        const char *name;
        QByteArray env;
        QString failure; // empty: the set-up succeeds
        QString summary; // the logged line, or empty when nothing is logged
        QString url; // the client's address on success
    };
    const QString missing = SupabaseConfigValues::missingMessage(QStringLiteral("SUPABASE_PUBLISHABLE_KEY"));
    const QString missingUrl = SupabaseConfigValues::missingMessage(QStringLiteral("SUPABASE_URL"));
    const QByteArray key = kKey.toUtf8();
    const QList<Case> cases = {
        {"quoted URL with trailing slashes",
            "SUPABASE_URL=\" 'https://abc.supabase.co//' \"\nSUPABASE_PUBLISHABLE_KEY=" + key, {},
            QStringLiteral("project host=abc.supabase.co; sb_publishable_ key (40 characters); blank-template values: "
                           "url=false, key=false"),
            QStringLiteral("https://abc.supabase.co")},
        {"missing key", "SUPABASE_URL=https://abc.supabase.co\n", missing,
            QStringLiteral(
                "project host=abc.supabase.co; no key (0 characters); blank-template values: url=false, key=false"),
            {}},
        {"blank key", "SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=   \n", missing,
            QStringLiteral(
                "project host=abc.supabase.co; no key (0 characters); blank-template values: url=false, key=false"),
            {}},
        {"template values",
            "SUPABASE_URL=https://YOUR-PROJECT-REF.supabase.co\nSUPABASE_PUBLISHABLE_KEY=your-publishable-key\n", {},
            QStringLiteral("project host=your-project-ref.supabase.co; unrecognised key format (20 characters); "
                           "blank-template values: url=true, key=true"),
            QStringLiteral("https://YOUR-PROJECT-REF.supabase.co")},
        {"legacy key", "SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=eyJhbGciOiJIUzI1NiJ9.e30.sig\n",
            {},
            QStringLiteral("project host=abc.supabase.co; legacy JWT key (28 characters); blank-template values: "
                           "url=false, key=false"),
            QStringLiteral("https://abc.supabase.co")},
        {"unparseable URL", "SUPABASE_URL=not a url\nSUPABASE_PUBLISHABLE_KEY=" + key,
            QStringLiteral("SUPABASE_URL in .env is not a valid web address. Put your Supabase project's https:// "
                           "address in .env and build Quorvel again."),
            QStringLiteral("project host=unreadable; sb_publishable_ key (40 characters); blank-template values: "
                           "url=false, key=false"),
            {}},
        {"plain http to another host", "SUPABASE_URL=http://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=" + key,
            QStringLiteral("SUPABASE_URL in .env must start with https:// so that passwords and lab data never cross "
                           "the network unencrypted (plain http:// is accepted only for this PC's own address, such as "
                           "http://127.0.0.1). Fix it in .env and build Quorvel again."),
            QStringLiteral("project host=abc.supabase.co; sb_publishable_ key (40 characters); blank-template values: "
                           "url=false, key=false"),
            {}},
        {"plain http to this PC", "SUPABASE_URL=http://127.0.0.1:54321/\nSUPABASE_PUBLISHABLE_KEY=" + key, {},
            QStringLiteral("project host=127.0.0.1; sb_publishable_ key (40 characters); blank-template values: "
                           "url=false, key=false"),
            QStringLiteral("http://127.0.0.1:54321")},
        {"localhost", "SUPABASE_URL=http://localhost:54321\nSUPABASE_PUBLISHABLE_KEY=" + key, {}, {},
            QStringLiteral("http://localhost:54321")},
        {"another scheme", "SUPABASE_URL=ftp://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=" + key,
            QStringLiteral("SUPABASE_URL in .env is not a valid web address. Put your Supabase project's https:// "
                           "address in .env and build Quorvel again."),
            {}, {}},
        {"only quotes", "SUPABASE_URL=\"\"\nSUPABASE_PUBLISHABLE_KEY=" + key, missingUrl, {}, {}},
        {"garbage", QByteArray("\x01\xff\xfe binary \n no equals here\n"), missingUrl,
            QStringLiteral(
                "project host=unreadable; no key (0 characters); blank-template values: url=false, key=false"),
            {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        writeEnv(c.env);
        auto container = makeContainer();
        EXPECT_EQ(setUp(*container), c.failure);
        if (!c.summary.isEmpty()) {
            EXPECT_EQ(summaryLines(), QStringList {QStringLiteral("SupabaseBootstrap: ") + c.summary});
        }
        const auto client = container->read(supabaseBootstrapProvider)->client();
        EXPECT_EQ(bool(client), c.failure.isEmpty());
        if (client) {
            EXPECT_EQ(client->options().url, c.url);
            if (c.env.contains(key)) {
                EXPECT_EQ(client->options().key, kKey);
            }
        }
        for (const QString &line : logMessages())
            EXPECT_FALSE(line.contains(kKey)) << "the key must never reach the log: " << qPrintable(line);
    }
}

TEST_F(SupabaseBootstrapTest, AMissingFileFailsAndTheNextCallTriesAgain)
{
    QFile::remove(envPath);
    auto container = makeContainer();
    const QString failure = setUp(*container);
    EXPECT_TRUE(failure.startsWith(QStringLiteral("The configuration file .env could not be read.")))
        << qPrintable(failure);
    EXPECT_THROW(container->read(supabaseClientProvider), BackendNotInitializedError);

    writeEnv("SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=" + kKey.toUtf8());
    EXPECT_EQ(setUp(*container), QString());
    auto client = container->read(supabaseClientProvider);
    EXPECT_EQ(client, container->read(supabaseBootstrapProvider)->client());
}

TEST_F(SupabaseBootstrapTest, ConcurrentCallersShareOneSetUp)
{
    // A secure store that answers only when the test opens the gate: the set-up stays running
    // while more callers arrive.
    class GatedStore : public InMemorySecureStore
    {
    public:
        QCoro::Task<std::optional<QString>> read(QString key) override
        {
            ++gatedCalls;
            co_await gate;
            co_return co_await InMemorySecureStore::read(key);
        }
        QCoro::Task<> remove(QString key) override
        {
            ++gatedCalls;
            co_await gate;
            co_await InMemorySecureStore::remove(key);
        }
        Completion<void> gate;
        int gatedCalls = 0;
    };
    auto gated = std::make_shared<GatedStore>();
    secureStore = gated;
    writeEnv("SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=" + kKey.toUtf8());
    auto container = makeContainer();
    auto bootstrap = container->read(supabaseBootstrapProvider);

    auto first = bootstrap->init();
    auto second = bootstrap->init();
    auto third = bootstrap->init();
    EXPECT_EQ(gated->gatedCalls, 1);
    EXPECT_FALSE(bootstrap->client());
    gated->gate.setValue();
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));
    runTask(bootstrap->init()); // kept: no second set-up
    EXPECT_EQ(gated->gatedCalls, 1);
    EXPECT_EQ(summaryLines().size(), 1);
    ASSERT_TRUE(bootstrap->client());
}

TEST_F(SupabaseBootstrapTest, TheClientProviderLogsItsReadAndIsNotRebuiltByAModeChange)
{
    writeEnv("SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=" + kKey.toUtf8());
    auto container = makeContainer();
    EXPECT_THROW(container->read(supabaseClientProvider), BackendNotInitializedError);
    EXPECT_EQ(setUp(*container), QString());
    const auto client = container->read(supabaseClientProvider);
    EXPECT_EQ(logMessages().filter(QStringLiteral("supabaseClientProvider READ")),
        (QStringList {QStringLiteral("supabaseClientProvider READ (DataMode=DataMode.online)"),
            QStringLiteral("supabaseClientProvider READ (DataMode=DataMode.online)")}));

    container->read(activeDataModeProvider)->setMode(DataMode::offline);
    EXPECT_TRUE(container->isBuilt(supabaseClientProvider));
    EXPECT_EQ(container->read(supabaseClientProvider), client);
    container->read(activeDataModeProvider)->setMode(DataMode::online);
}

TEST_F(SupabaseBootstrapTest, ARememberedSessionComesBackOnlyWithRememberMe)
{
    writeEnv("SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=" + kKey.toUtf8());
    const Json token {{"access_token", "acc"}, {"token_type", "bearer"}, {"expires_in", 3600}, {"refresh_token", "ref"},
        {"user", Json {{"id", "u-1"}, {"email", "owner@lab.test"}}}};
    transport->on("POST", QStringLiteral("/auth/v1/token"), Reply::json(200, token));
    transport->on("POST", QStringLiteral("/auth/v1/logout"), Reply::raw(204, {}, {}));

    struct Run
    {
        bool rememberMe;
        bool resumedNextRun;
    };
    for (const Run run : {Run {true, true}, Run {false, false}, Run {true, true}}) {
        SCOPED_TRACE(run.rememberMe ? "remember me" : "do not remember me");
        {
            auto container = makeContainer();
            ASSERT_EQ(setUp(*container), QString());
            runTask(container->read(rememberMeLocalStorageProvider)->setRememberMe(run.rememberMe));
            runTask(container->read(supabaseClientProvider)
                        ->auth()
                        .signInWithPassword(QStringLiteral("owner@lab.test"), QStringLiteral("pw")));
        }
        // The next run of the program.
        auto next = makeContainer();
        ASSERT_EQ(setUp(*next), QString());
        EXPECT_EQ(next->read(supabaseClientProvider)->auth().currentSession().has_value(), run.resumedNextRun);
    }

    // Signing out removes both the session and the choice.
    auto container = makeContainer();
    ASSERT_EQ(setUp(*container), QString());
    runTask(container->read(supabaseClientProvider)->auth().signOut());
    EXPECT_FALSE(secureStore->values.contains(QString::fromLatin1(RememberMeLocalStorage::kSessionKey)));
    EXPECT_FALSE(runTask(container->read(rememberMeLocalStorageProvider)->isRememberMeEnabled()));
    auto after = makeContainer();
    ASSERT_EQ(setUp(*after), QString());
    EXPECT_FALSE(after->read(supabaseClientProvider)->auth().currentSession());
}

} // namespace supabase_bootstrap_test
