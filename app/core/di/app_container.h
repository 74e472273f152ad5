#pragma once

// The dependency container: one per run. Providers are typed, lazily built values declared as
// constants next to the code they serve; the container holds their current values. A provider
// that reads another while it is built depends on it and is rebuilt when that one changes (the
// data mode, the offline owner). Tests override any provider before it is first read.

#include <QObject>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace quorvel {

class AppContainer;

class ProviderBase
{
public:
    explicit ProviderBase(const char *name) : m_name(name) {}
    ProviderBase(const ProviderBase &) = delete;
    ProviderBase &operator=(const ProviderBase &) = delete;
    const char *name() const { return m_name; }

private:
    const char *m_name;
};

template<typename T>
class Provider : public ProviderBase
{
public:
    using Factory = std::function<std::shared_ptr<T>(AppContainer &)>;
    Provider(const char *name, Factory factory) : ProviderBase(name), m_factory(std::move(factory)) {}
    const Factory &factory() const { return m_factory; }

private:
    Factory m_factory;
};

class ProviderCycleError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

class AppContainer : public QObject
{
    Q_OBJECT
public:
    AppContainer();
    ~AppContainer() override;

    // The provider's current value, built on first use. Read while another provider is being
    // built, it records that the other one depends on this one.
    template<typename T>
    std::shared_ptr<T> read(const Provider<T> &provider)
    {
        Entry &entry = entryFor(provider);
        recordDependency(provider);
        if (!entry.value) {
            BuildScope scope(*this, provider);
            // A copy: the factory may add entries, and an override may replace this one.
            const ErasedFactory factory = entry.overrideFactory ? entry.overrideFactory : erase(provider.factory());
            std::shared_ptr<void> built = factory(*this);
            entryFor(provider).value = std::move(built);
        }
        return std::static_pointer_cast<T>(entryFor(provider).value);
    }

    // Replaces the provider's factory; tests call it before the provider is first read.
    template<typename T>
    void overrideWith(const Provider<T> &provider, typename Provider<T>::Factory factory)
    {
        Entry &entry = entryFor(provider);
        entry.overrideFactory = erase(std::move(factory));
        invalidate(provider);
    }

    template<typename T>
    void overrideWithValue(const Provider<T> &provider, std::shared_ptr<T> value)
    {
        overrideWith<T>(provider, [value](AppContainer &) { return value; });
    }

    // Drops the provider's value and, recursively, every value built from it.
    void invalidate(const ProviderBase &provider);

    // Drops everything built from the provider, but keeps its own value (a notifier whose state
    // changed in place).
    void invalidateDependents(const ProviderBase &provider);

    bool isBuilt(const ProviderBase &provider) const;

Q_SIGNALS:
    // A provider's value was dropped; screens that show it read it again.
    void invalidated(const quorvel::ProviderBase *provider);

private:
    using ErasedFactory = std::function<std::shared_ptr<void>(AppContainer &)>;

    struct Entry
    {
        std::shared_ptr<void> value;
        std::set<const ProviderBase *> dependents;
        ErasedFactory overrideFactory;
    };

    struct BuildScope
    {
        BuildScope(AppContainer &c, const ProviderBase &p);
        ~BuildScope();
        AppContainer &container;
    };

    template<typename T>
    static ErasedFactory erase(std::function<std::shared_ptr<T>(AppContainer &)> factory)
    {
        return [factory = std::move(factory)](AppContainer &c) -> std::shared_ptr<void> { return factory(c); };
    }

    Entry &entryFor(const ProviderBase &provider) { return m_entries[&provider]; }
    void recordDependency(const ProviderBase &provider);

    std::unordered_map<const ProviderBase *, Entry> m_entries;
    std::vector<const ProviderBase *> m_building;
};

} // namespace quorvel
