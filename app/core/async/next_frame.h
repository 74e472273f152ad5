#pragma once

#include <qcoro/qcorotask.h>

namespace quorvel {

// Resumes after one frame's time (16 ms) of the event loop, so that pending layout and paint
// happen first.
QCoro::Task<> nextFrame();

} // namespace quorvel
