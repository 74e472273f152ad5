#include "core/config/supabase_config_values.h"

#include "core/config/dot_env.h"

#include <QHostAddress>
#include <QUrl>

namespace quorvel {

namespace {

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

} // namespace

QString SupabaseConfigValues::missingMessage(const QString &key)
{
    return QStringLiteral("Missing \"%1\" in .env. Copy .env.example to .env and fill in your Supabase project "
                          "credentials before running Quorvel.")
        .arg(key);
}

QString SupabaseConfigValues::read(const QString &key)
{
    if (!DotEnv::isLoaded())
        throw ConfigError(QStringLiteral("The configuration file .env has not been loaded yet."));
    const QString value = DotEnv::value(key).value_or(QString()).trimmed();
    if (value.isEmpty())
        throw ConfigError(missingMessage(key));
    return value;
}

QString SupabaseConfigValues::cleanUrl(const QString &raw)
{
    QString url = raw.trimmed();
    while (!url.isEmpty() && isQuote(url.front()))
        url.remove(0, 1);
    while (!url.isEmpty() && isQuote(url.back()))
        url.chop(1);
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

bool SupabaseConfigValues::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString SupabaseConfigValues::url()
{
    const QString url = cleanUrl(read(QStringLiteral("SUPABASE_URL")));
    if (url.isEmpty())
        throw ConfigError(missingMessage(QStringLiteral("SUPABASE_URL")));
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()
        || (parsed.scheme() != QLatin1String("https") && parsed.scheme() != QLatin1String("http"))) {
        throw ConfigError(QStringLiteral("SUPABASE_URL in .env is not a valid web address. Put your Supabase project's "
                                         "https:// address in .env and build Quorvel again."));
    }
    if (parsed.scheme() == QLatin1String("http") && !isLoopbackHost(parsed.host())) {
        throw ConfigError(
            QStringLiteral("SUPABASE_URL in .env must start with https:// so that passwords and lab data "
                           "never cross the network unencrypted (plain http:// is accepted only for this "
                           "PC's own address, such as http://127.0.0.1). Fix it in .env and build Quorvel "
                           "again."));
    }
    return url;
}

QString SupabaseConfigValues::publishableKey()
{
    return read(QStringLiteral("SUPABASE_PUBLISHABLE_KEY"));
}

} // namespace quorvel
