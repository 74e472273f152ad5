#include "core/async/next_frame.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace quorvel {

QCoro::Task<> nextFrame()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(16);
    // The timeout signal rather than QCoro's timer awaiter: the module then needs nothing of
    // QCoro beyond its headers, which the Windows build relies on.
    auto timeout = qCoro(&timer, &QTimer::timeout);
    co_await timeout;
}

} // namespace quorvel
