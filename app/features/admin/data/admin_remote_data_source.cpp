#include "features/admin/data/admin_remote_data_source.h"

#include "core/async/keep_alive.h"

namespace quorvel {

QCoro::Task<bool> AdminRemoteDataSource::isCurrentUserAdmin()
{
    auto client = m_client;
    const PostgrestQuery query = client->rpc(QStringLiteral("is_admin"));
    QCoro::Task<Json> run = query.execute();
    const Json answer = co_await std::move(run);
    if (!answer.is_boolean())
        throw AdminAnswerError("is_admin did not answer a boolean");
    co_return answer.get<bool>();
}

QCoro::Task<bool> AdminRepositoryImpl::isCurrentUserAdmin()
{
    return callKeepingAlive(m_source, &AdminRemoteDataSource::isCurrentUserAdmin);
}

} // namespace quorvel
