#include "features/admin/data/admin_remote_data_source.h"

#include "core/config/supabase_bootstrap.h"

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

const Provider<AdminRemoteDataSource> adminRemoteDataSourceProvider("adminRemoteDataSourceProvider",
    [](AppContainer &c) { return std::make_shared<AdminRemoteDataSource>(c.read(supabaseClientProvider)); });

} // namespace quorvel
