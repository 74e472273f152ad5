#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quorvel {

class AppContainer;

// How long an action that needs the backend client waits for its set-up (started in the
// background at an offline start) before it gives up.
inline constexpr std::chrono::seconds kBackendStartLimit {8};

// Completes once the backend client of `container` is set up; throws the set-up's failure, or
// TimeoutError after `limit` by the container's clock (the set-up itself goes on).
QCoro::Task<> awaitBackendStart(AppContainer &container, std::chrono::milliseconds limit = kBackendStartLimit);

} // namespace quorvel
