#include "core/config/backend_start.h"

#include "core/async/shared_task.h"
#include "core/config/supabase_bootstrap.h"
#include "core/di/clock_provider.h"

namespace quorvel {

QCoro::Task<> awaitBackendStart(AppContainer &container, std::chrono::milliseconds limit)
{
    auto bootstrap = container.read(supabaseBootstrapProvider);
    const std::shared_ptr<Clock> clock = container.read(clockProvider); // held across the wait
    QCoro::Task<> init = bootstrap->init();
    QCoro::Task<> bounded = withTimeout(std::move(init), limit, *clock);
    co_await std::move(bounded);
}

} // namespace quorvel
