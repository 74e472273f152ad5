#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

// Calls `method` on `object` and keeps the object alive until the call has finished, even when
// its last other owner lets go meanwhile (a use case rebuilt by a change of mode).
template<typename Object, typename R, typename... Params, typename... Args>
QCoro::Task<R> callKeepingAlive(std::shared_ptr<Object> object, QCoro::Task<R> (Object::*method)(Params...), Args... args)
{
    QCoro::Task<R> call = ((*object).*method)(std::move(args)...);
    if constexpr (std::is_void_v<R>)
        co_await std::move(call);
    else
        co_return co_await std::move(call);
}

} // namespace quorvel
