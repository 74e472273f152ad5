#pragma once

// How a list read a page at a time reads its pages: with the page use case of a provider, called
// with where the last page ended and how many items to read.

#include "core/di/app_container.h"
#include "core/utils/list_pages.h"

#include <QString>

#include <memory>
#include <optional>

namespace quorvel {

// The reader over `provider`'s use case as it is now; throws `Failure(failure)` (the list's own
// failure) when the use case cannot be had (no backend client, no owner).
template<typename Failure, typename UseCase>
auto pageReaderOf(AppContainer &container, const Provider<UseCase> &provider, const QString &failure)
{
    std::shared_ptr<UseCase> useCase;
    try {
        useCase = container.read(provider);
    } catch (...) {
        throw Failure(failure);
    }
    return [useCase](std::optional<KeyCursor> after, int limit) { return (*useCase)(std::move(after), limit); };
}

} // namespace quorvel
