#pragma once

#include "core/database/local_database.h"
#include "core/database/local_file_storage.h"
#include "features/lab_profile/data/lab_profile_repository_impl.h"
#include "features/lab_profile/domain/lab_profile_seeding.h"

#include <memory>

namespace quorvel {

class LabProfileSeedingImpl final : public LabProfileSeeding
{
public:
    LabProfileSeedingImpl(std::shared_ptr<LabProfileRemoteSource> remote, std::shared_ptr<LocalDatabaseAccess> database,
        std::shared_ptr<LocalFileStorage> files);

    QCoro::Task<LabProfile> readOnline(QString ownerId) override;
    QCoro::Task<> seedLocal(
        QString ownerId, LabProfile online, std::optional<QString> localLogoPath, QDateTime createdAt) override;

private:
    std::shared_ptr<LabProfileRemoteSource> m_remote;
    std::shared_ptr<LocalDatabaseAccess> m_database;
    std::shared_ptr<LocalFileStorage> m_files;
};

} // namespace quorvel
