#include "features/lab_profile/data/lab_profile_seeding_impl.h"

#include "core/utils/date_time.h"
#include "features/lab_profile/data/lab_profile_local_data_source.h"

namespace quorvel {

LabProfileSeedingImpl::LabProfileSeedingImpl(std::shared_ptr<LabProfileRemoteSource> remote,
    std::shared_ptr<LocalDatabaseAccess> database, std::shared_ptr<LocalFileStorage> files)
    : m_remote(std::move(remote))
    , m_database(std::move(database))
    , m_files(std::move(files))
{ }

QCoro::Task<LabProfile> LabProfileSeedingImpl::readOnline(QString ownerId)
{
    QCoro::Task<std::optional<Json>> reading = m_remote->fetchRow(ownerId);
    const std::optional<Json> row = co_await std::move(reading);
    if (!row)
        throw LabProfileFailure(lab_profile::kRemoteMissing);
    co_return LabProfileRepositoryImpl::profileFromRow(*row);
}

QCoro::Task<> LabProfileSeedingImpl::seedLocal(
    QString ownerId, LabProfile online, std::optional<QString> localLogoPath, QDateTime createdAt)
{
    LabProfileLocalDataSource local(ownerId, m_database, m_files);
    QCoro::Task<> seeding
        = local.bootstrapFromRemoteProfile(lab_profile::seedColumns(online, localLogoPath, toIsoUtc(createdAt)));
    co_await std::move(seeding);
}

} // namespace quorvel
