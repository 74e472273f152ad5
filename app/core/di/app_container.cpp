#include "core/di/app_container.h"

#include <algorithm>

namespace quorvel {

AppContainer::AppContainer() = default;
AppContainer::~AppContainer() = default;

AppContainer::BuildScope::BuildScope(AppContainer &c, const ProviderBase &p) : container(c)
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
    for (const ProviderBase *dependent : dependents)
        invalidate(*dependent);
}

void AppContainer::invalidate(const ProviderBase &provider)
{
    auto it = m_entries.find(&provider);
    if (it == m_entries.end())
        return;
    // Keep the old value alive until its dependents are gone: they may refer to it.
    std::shared_ptr<void> old = std::move(it->second.value);
    it->second.value.reset();
    invalidateDependents(provider);
    if (old)
        Q_EMIT invalidated(&provider);
}

bool AppContainer::isBuilt(const ProviderBase &provider) const
{
    auto it = m_entries.find(&provider);
    return it != m_entries.end() && it->second.value != nullptr;
}

} // namespace quorvel
