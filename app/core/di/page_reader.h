#pragma once

// How a list read a page at a time reads its pages: with the page use case of a provider, called
// with where the last page ended and how many items to read.

#include "core/di/app_container.h"
#include "core/utils/list_pages.h"

#include <QString>

#include <memory>
#include <optional>

namespace quorvel {

// `provider`'s use case as it is now; throws `Failure(failure)` (the list's own failure) when it
// cannot be had (no backend client, no owner).
template<typename Failure, typename UseCase>
std::shared_ptr<UseCase> pageUseCaseOf(
    AppContainer &container, const Provider<UseCase> &provider, const QString &failure)
{
    try {
        return container.read(provider);
    } catch (...) {
        throw Failure(failure);
    }
}

// The reader over `provider`'s use case as it is now (see pageUseCaseOf).
template<typename Failure, typename UseCase>
auto pageReaderOf(AppContainer &container, const Provider<UseCase> &provider, const QString &failure)
{
    std::shared_ptr<UseCase> useCase = pageUseCaseOf<Failure>(container, provider, failure);
    return [useCase](std::optional<KeyCursor> after, int limit) { return (*useCase)(std::move(after), limit); };
}

// The reader of the pages a search picks: `provider`'s use case called with `search` first.
template<typename Failure, typename UseCase, typename Search>
auto searchReaderOf(AppContainer &container, const Provider<UseCase> &provider, const QString &failure, Search search)
{
    std::shared_ptr<UseCase> useCase = pageUseCaseOf<Failure>(container, provider, failure);
    return [useCase, search = std::move(search)](
               std::optional<KeyCursor> after, int limit) { return (*useCase)(search, std::move(after), limit); };
}

} // namespace quorvel
