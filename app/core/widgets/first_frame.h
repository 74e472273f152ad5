#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

namespace quorvel {

// Completes once a widget of a shown window has been painted for the first time in this process
// (at once when that has already happened), or after `limit` at the latest, so that work which
// the first screen does not need can wait until the screen is up. The first call starts the
// watch; make it before the first window is shown.
QCoro::Task<> firstFrame(std::chrono::milliseconds limit);

// Whether a first frame has been painted since the watch started.
bool firstFramePainted();

// Ends the watch (releasing its waiters) so that the next call starts a new one.
void resetFirstFrameWatchForTesting();

} // namespace quorvel
