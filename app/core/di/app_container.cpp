#include "core/di/app_container.h"

#include <QPointer>

#include <algorithm>

namespace quorvel {

AppContainer::AppContainer() = default;
AppContainer::~AppContainer()
{
    // Values may watch other values of this container: they let go of them while the entries
    // are being torn down, when there is nothing left to keep alive.
    m_alive.reset();
    auto entries = std::move(m_entries);
    entries.clear();
}

AppContainer::BuildScope::BuildScope(AppContainer &c, const ProviderBase &p)
    : container(c)
{
    if (std::find(c.m_building.begin(), c.m_building.end(), &p) != c.m_building.end())
        throw ProviderCycleError(std::string("provider depends on itself: ") + p.name());
    c.m_building.push_back(&p);
}

AppContainer::BuildScope::~BuildScope()
{
    container.m_building.pop_back();
}

void AppContainer::recordDependency(const ProviderBase &provider)
{
    if (!m_building.empty() && m_building.back() != &provider)
        m_entries[&provider].dependents.insert(m_building.back());
}

void AppContainer::invalidateDependents(const ProviderBase &provider)
{
    auto it = m_entries.find(&provider);
    if (it == m_entries.end())
        return;
    const auto dependents = std::move(it->second.dependents);
    it->second.dependents.clear();
    ++m_dropDepth;
    for (const ProviderBase *dependent : dependents)
        drop(*dependent, true);
    --m_dropDepth;
    if (m_dropDepth > 0)
        return;
    // The cascade is over: tell watchers, in the order the values were dropped.
    while (!m_pendingNotifications.empty()) {
        const ProviderBase *next = m_pendingNotifications.front();
        m_pendingNotifications.erase(m_pendingNotifications.begin());
        Q_EMIT invalidated(next);
    }
}

void AppContainer::invalidate(const ProviderBase &provider)
{
    drop(provider, true);
}

void AppContainer::drop(const ProviderBase &provider, bool notify)
{
    auto it = m_entries.find(&provider);
    if (it == m_entries.end())
        return;
    // Keep the old value alive until its dependents are gone: they may refer to it.
    std::shared_ptr<void> old = std::move(it->second.value);
    it->second.value.reset();
    if (old && notify
        && std::find(m_pendingNotifications.begin(), m_pendingNotifications.end(), &provider)
            == m_pendingNotifications.end())
        m_pendingNotifications.push_back(&provider);
    invalidateDependents(provider);
    if (!old)
        return;
    // What this value was built from may now be watched by nobody.
    for (const auto &[other, entry] : m_entries) {
        if (other->lifetime() == ProviderLifetime::autoDispose && entry.dependents.count(&provider))
            scheduleDisposal(*other);
    }
}

bool AppContainer::isBuilt(const ProviderBase &provider) const
{
    auto it = m_entries.find(&provider);
    return it != m_entries.end() && it->second.value != nullptr;
}

void AppContainer::addWatcher(const ProviderBase &provider)
{
    ++entryFor(provider).watchers;
}

void AppContainer::removeWatcher(const ProviderBase &provider)
{
    Entry &entry = entryFor(provider);
    if (--entry.watchers == 0 && provider.lifetime() == ProviderLifetime::autoDispose)
        scheduleDisposal(provider);
}

void AppContainer::scheduleDisposal(const ProviderBase &provider)
{
    // Later, not now: a screen that rebuilds drops its old watch before it takes a new one, and
    // must find the same value.
    QMetaObject::invokeMethod(
        this, [this, p = &provider] { disposeIfUnwatched(*p); }, Qt::QueuedConnection);
}

void AppContainer::disposeIfUnwatched(const ProviderBase &provider)
{
    auto it = m_entries.find(&provider);
    if (it == m_entries.end() || !it->second.value || it->second.watchers > 0)
        return;
    for (const ProviderBase *dependent : it->second.dependents) {
        if (isBuilt(*dependent))
            return;
    }
    // Nobody shows it: dropped quietly, and built afresh for the next watcher.
    drop(provider, false);
}

ProviderWatchBase::ProviderWatchBase(
    AppContainer &container, const ProviderBase &provider, std::function<void()> onInvalidated)
    : m_container(container.m_alive)
    , m_provider(provider)
{
    container.addWatcher(provider);
    if (onInvalidated) {
        m_connection = QObject::connect(&container, &AppContainer::invalidated, &container,
            [p = &provider, onInvalidated = std::move(onInvalidated)](const ProviderBase *dropped) {
                if (dropped == p)
                    onInvalidated();
            });
    }
}

ProviderWatchBase::~ProviderWatchBase()
{
    const std::shared_ptr<AppContainer *> alive = m_container.lock();
    if (!alive)
        return; // its connection went with the container
    QObject::disconnect(m_connection);
    (*alive)->removeWatcher(m_provider);
}

AppContainer &ProviderWatchBase::container() const
{
    const std::shared_ptr<AppContainer *> alive = m_container.lock();
    if (!alive)
        throw std::logic_error(
            std::string("a watch of ") + m_provider.name() + " was read after its container was gone");
    return **alive;
}

} // namespace quorvel
