#pragma once

// The preferences store: small user choices (the remember-me flag, ...) as one JSON object in
// `preferences.json` in the application-support folder. Never a place for secrets: those go to
// the SecureStore.

#include "core/di/app_container.h"
#include "core/utils/json.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace quorvel {

class PreferencesError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<bool> getBool(const QString &key) = 0;
    virtual std::optional<QString> getString(const QString &key) = 0;
    // Writes fail with PreferencesError when the file cannot be written; the value is then not kept.
    virtual void setBool(const QString &key, bool value) = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void remove(const QString &key) = 0;
};

// The file-backed store. The file is read once, then kept in memory; every change replaces the
// file atomically. A damaged file counts as empty (logged) and is replaced by the next change.
class JsonPreferencesStore : public PreferencesStore
{
public:
    JsonPreferencesStore() = default;

    std::optional<bool> getBool(const QString &key) override;
    std::optional<QString> getString(const QString &key) override;
    void setBool(const QString &key, bool value) override;
    void setString(const QString &key, const QString &value) override;
    void remove(const QString &key) override;

    static QString fileName() { return QStringLiteral("preferences.json"); }

private:
    Json &values();
    void save(Json next);

    std::optional<Json> m_values;
};

extern const Provider<PreferencesStore> preferencesStoreProvider;

} // namespace quorvel
