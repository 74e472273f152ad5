#include "core/storage/preferences_store.h"

#include "core/config/app_paths.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/utils/durable_files.h"

#include <QFile>

namespace quorvel {

Json &JsonPreferencesStore::values()
{
    if (m_values)
        return *m_values;
    m_values = Json::object();
    QFile file(AppPaths::applicationSupportFile(fileName()));
    if (!file.exists())
        return *m_values;
    if (!file.open(QIODevice::ReadOnly)) {
        StartupDiagnostics::log(QStringLiteral("JsonPreferencesStore: the preferences file cannot be read "
                                               "(non-fatal): ")
            + file.errorString());
        return *m_values;
    }
    try {
        Json read = parseJson(file.readAll());
        if (read.is_object())
            m_values = std::move(read);
        else
            throw std::runtime_error("not an object");
    } catch (const std::exception &) {
        StartupDiagnostics::log(
            QStringLiteral("JsonPreferencesStore: the preferences file is damaged and was ignored (non-fatal)"));
    }
    return *m_values;
}

std::optional<bool> JsonPreferencesStore::getBool(const QString &key)
{
    const Json &all = values();
    const auto it = all.find(key.toStdString());
    if (it == all.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<QString> JsonPreferencesStore::getString(const QString &key)
{
    const Json &all = values();
    const auto it = all.find(key.toStdString());
    if (it == all.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

void JsonPreferencesStore::setBool(const QString &key, bool value)
{
    Json next = values();
    next[key.toStdString()] = value;
    save(std::move(next));
}

void JsonPreferencesStore::setString(const QString &key, const QString &value)
{
    Json next = values();
    next[key.toStdString()] = value;
    save(std::move(next));
}

void JsonPreferencesStore::remove(const QString &key)
{
    Json next = values();
    if (!next.contains(key.toStdString()))
        return;
    next.erase(key.toStdString());
    save(std::move(next));
}

void JsonPreferencesStore::save(Json next)
{
    if (AppPaths::ensureApplicationSupportDir().isEmpty())
        throw PreferencesError("the application-support folder cannot be created");
    const std::optional<QString> failure
        = writeFileDurably(AppPaths::applicationSupportFile(fileName()), QByteArray::fromStdString(next.dump(2)));
    if (failure)
        throw PreferencesError("cannot write the preferences: " + failure->toStdString());
    // Kept in memory only once it is on disk, so memory and file never disagree.
    m_values = std::move(next);
}

const Provider<PreferencesStore> preferencesStoreProvider(
    "preferencesStoreProvider", [](AppContainer &) { return std::make_shared<JsonPreferencesStore>(); });

} // namespace quorvel
