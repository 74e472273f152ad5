#include "core/config/dot_env.h"

#include "core/config/supabase_config_values.h"

#include <QFile>
#include <QRegularExpression>

namespace quorvel {

namespace {

struct State
{
    std::optional<QHash<QString, QString>> values;
    QString sourcePath;
};

State &state()
{
    static State s;
    return s;
}

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

QString valueOf(QString raw)
{
    raw = raw.trimmed();
    if (raw.isEmpty())
        return raw;
    if (isQuote(raw.front())) {
        if (raw.size() >= 2 && raw.back() == raw.front())
            return raw.mid(1, raw.size() - 2);
        return raw; // an unbalanced quote is kept; the readers clean quotes up themselves
    }
    static const QRegularExpression comment(QStringLiteral("\\s#"));
    const auto match = comment.match(raw);
    if (match.hasMatch())
        raw.truncate(match.capturedStart());
    return raw.trimmed();
}

} // namespace

QHash<QString, QString> DotEnv::parse(const QString &text)
{
    QHash<QString, QString> values;
    QString content = text;
    if (content.startsWith(QChar(0xFEFF)))
        content.remove(0, 1);
    for (QString line : content.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1String("export ")))
            line = line.mid(7).trimmed();
        // After "export" too: "export #KEY=..." is a key someone commented out.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty())
            continue;
        values.insert(key, valueOf(line.mid(eq + 1)));
    }
    return values;
}

void DotEnv::load()
{
    State &s = state();
    if (s.values)
        return;
    const QString path = s.sourcePath.isEmpty() ? resourcePath() : s.sourcePath;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ConfigError(QStringLiteral("The configuration file .env could not be read. Copy .env.example to .env "
                                         "and fill in your Supabase project credentials before running Quorvel."));
    }
    s.values = parse(QString::fromUtf8(file.readAll()));
}

bool DotEnv::isLoaded()
{
    return state().values.has_value();
}

std::optional<QString> DotEnv::value(const QString &key)
{
    const State &s = state();
    if (!s.values)
        return std::nullopt;
    const auto it = s.values->constFind(key);
    if (it == s.values->constEnd())
        return std::nullopt;
    return *it;
}

void DotEnv::setSourcePathForTesting(const QString &path)
{
    state().sourcePath = path;
    state().values.reset();
}

void DotEnv::resetForTesting()
{
    state() = State {};
}

} // namespace quorvel
