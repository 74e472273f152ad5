#pragma once

// The dependency container: one per run. Providers are typed, lazily built values declared as
// constants next to the code they serve; the container holds their current values. A provider
// that reads another while it is built depends on it and is rebuilt when that one changes (the
// data mode, the offline owner, the signed-in user). Tests override any provider before it is
// first read.
//
// A provider declared `autoDispose` lives only while somebody watches it (a ProviderWatch) or a
// value built from it is alive: when the last watcher goes, its value is dropped on the next
// turn of the event loop, and the next watcher gets a fresh one (a screen's data loads afresh on
// each visit). Keep-alive providers live as long as the container or until invalidated.

#include <QObject>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace quorvel {

class AppContainer;

enum class ProviderLifetime { keepAlive, autoDispose };

class ProviderBase
{
public:
    ProviderBase(const char *name, ProviderLifetime lifetime)
        : m_name(name)
        , m_lifetime(lifetime)
    { }
    ProviderBase(const ProviderBase &) = delete;
    ProviderBase &operator=(const ProviderBase &) = delete;
    const char *name() const { return m_name; }
    ProviderLifetime lifetime() const { return m_lifetime; }

private:
    const char *m_name;
    ProviderLifetime m_lifetime;
};

template<typename T>
class Provider : public ProviderBase
{
public:
    using Factory = std::function<std::shared_ptr<T>(AppContainer &)>;
    Provider(const char *name, Factory factory, ProviderLifetime lifetime = ProviderLifetime::keepAlive)
        : ProviderBase(name, lifetime)
        , m_factory(std::move(factory))
    { }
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
    // built, it records that the other one depends on this one. An auto-dispose value read by
    // nobody who watches it is dropped on the next turn of the event loop.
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
            if (provider.lifetime() == ProviderLifetime::autoDispose)
                scheduleDisposal(provider);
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
    // A provider's value was dropped because something it was built from changed; screens that
    // show it read it again. Emitted once the whole cascade of drops is over, so a handler that
    // reads again never sees a value built from a stale one. Not emitted when an auto-dispose
    // value is dropped for want of watchers.
    void invalidated(const quorvel::ProviderBase *provider);

private:
    friend class ProviderWatchBase;
    using ErasedFactory = std::function<std::shared_ptr<void>(AppContainer &)>;

    struct Entry
    {
        std::shared_ptr<void> value;
        std::set<const ProviderBase *> dependents;
        ErasedFactory overrideFactory;
        int watchers = 0;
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
    void drop(const ProviderBase &provider, bool notify);
    void addWatcher(const ProviderBase &provider);
    void removeWatcher(const ProviderBase &provider);
    void scheduleDisposal(const ProviderBase &provider);
    void disposeIfUnwatched(const ProviderBase &provider);

    std::unordered_map<const ProviderBase *, Entry> m_entries;
    std::vector<const ProviderBase *> m_building;
    int m_dropDepth = 0;
    std::vector<const ProviderBase *> m_pendingNotifications;
    // Watches hold it weakly: once it is gone (the container is being torn down or is gone),
    // a watch has nothing left to let go of.
    std::shared_ptr<AppContainer *> m_alive = std::make_shared<AppContainer *>(this);
};

// Keeps a provider's value alive (for auto-dispose providers) and tells its owner when the value
// was rebuilt from changed inputs. Owned by the screen or object that shows the value. It may
// outlive its container: released after it, it does nothing.
class ProviderWatchBase
{
public:
    ProviderWatchBase(const ProviderWatchBase &) = delete;
    ProviderWatchBase &operator=(const ProviderWatchBase &) = delete;
    ~ProviderWatchBase();

protected:
    ProviderWatchBase(AppContainer &container, const ProviderBase &provider, std::function<void()> onInvalidated);
    // The container; throws std::logic_error once it is gone.
    AppContainer &container() const;

private:
    std::weak_ptr<AppContainer *> m_container;
    const ProviderBase &m_provider;
    QMetaObject::Connection m_connection;
};

template<typename T>
class ProviderWatch : public ProviderWatchBase
{
public:
    // `onInvalidated` runs after the value was dropped because an input changed; it typically
    // calls get() and shows the new value.
    ProviderWatch(AppContainer &container, const Provider<T> &provider, std::function<void()> onInvalidated = {})
        : ProviderWatchBase(container, provider, std::move(onInvalidated))
        , m_typed(provider)
    { }

    // The current value, built when needed.
    std::shared_ptr<T> get() const { return container().read(m_typed); }

private:
    const Provider<T> &m_typed;
};

} // namespace quorvel
