#include "core/config/dot_env.h"
#include "core/config/supabase_config_values.h"

#include "support/test_support.h"

#include <QFile>

using namespace quorvel;

TEST(DotEnvTest, ParsesTheLinesOfTheConfigurationFile)
{
    const QString text = QString::fromUtf8("\xEF\xBB\xBF# comment\r\n"
                                           "SUPABASE_URL = \"https://abc.supabase.co//\"\r\n"
                                           "export SUPABASE_PUBLISHABLE_KEY=sb_publishable_abc # the key\n"
                                           "\n"
                                           "   # indented comment\n"
                                           "garbage line without equals\n"
                                           "=no key\n"
                                           "SINGLE='a b'\n"
                                           "HALF=\"open\n"
                                           "EMPTY=\n"
                                           "HASH=value#kept\n"
                                           "DUP=first\n"
                                           "DUP=second\n");
    const auto values = DotEnv::parse(text);
    EXPECT_EQ(values.value(QStringLiteral("SUPABASE_URL")), QStringLiteral("https://abc.supabase.co//"));
    EXPECT_EQ(values.value(QStringLiteral("SUPABASE_PUBLISHABLE_KEY")), QStringLiteral("sb_publishable_abc"));
    EXPECT_EQ(values.value(QStringLiteral("SINGLE")), QStringLiteral("a b"));
    EXPECT_EQ(values.value(QStringLiteral("HALF")), QStringLiteral("\"open"));
    EXPECT_TRUE(values.contains(QStringLiteral("EMPTY")));
    EXPECT_EQ(values.value(QStringLiteral("EMPTY")), QString());
    EXPECT_EQ(values.value(QStringLiteral("HASH")), QStringLiteral("value#kept"));
    EXPECT_EQ(values.value(QStringLiteral("DUP")), QStringLiteral("second"));
    EXPECT_EQ(values.size(), 7);
}

TEST(DotEnvTest, AKeyCommentedOutAfterExportIsNoKey)
{
    const auto values = DotEnv::parse(QStringLiteral("export #SUPABASE_URL=https://old.example\n"
                                                     "export   # note = kept out\n"
                                                     "export KEY=value\n"));
    EXPECT_EQ(values, (QHash<QString, QString> {{QStringLiteral("KEY"), QStringLiteral("value")}}));
}

TEST(DotEnvTest, TheBuiltInFileIsLoadedOnceAndNamesTheBackend)
{
    DotEnv::resetForTesting();
    EXPECT_FALSE(DotEnv::isLoaded());
    EXPECT_FALSE(DotEnv::value(QStringLiteral("SUPABASE_URL")));
    EXPECT_THROW(SupabaseConfigValues::read(QStringLiteral("SUPABASE_URL")), ConfigError);

    ASSERT_TRUE(QFile::exists(DotEnv::resourcePath())) << "the build must embed .env or .env.example";
    DotEnv::load();
    EXPECT_TRUE(DotEnv::isLoaded());
    EXPECT_TRUE(DotEnv::value(QStringLiteral("SUPABASE_URL")));
    EXPECT_TRUE(DotEnv::value(QStringLiteral("SUPABASE_PUBLISHABLE_KEY")));
    DotEnv::resetForTesting();
}
