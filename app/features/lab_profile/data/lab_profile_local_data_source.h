#pragma once

#include "core/database/local_database.h"
#include "core/database/local_file_storage.h"
#include "features/lab_profile/data/lab_profile_repository_impl.h"

#include <set>
#include <string>

namespace quorvel {

// The owner's row of local_lab_profile.
class LabProfileLocalDataSource final : public LabProfileLocalSource
{
public:
    // The columns this data source may write (the schema-parity test reads them too).
    static const std::set<std::string> &writableColumns();
    LabProfileLocalDataSource(
        QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, std::shared_ptr<LocalFileStorage> files);

    QCoro::Task<std::optional<Json>> fetchCurrentLabRow() override;
    QCoro::Task<Json> updateLabProfile(Json columns) override;
    QCoro::Task<QString> saveLogoFile(QByteArray png) override;

    // Writes this owner's row from `columns` (set-up of offline mode): an existing row of the
    // owner is replaced, and columns not given take their defaults.
    QCoro::Task<> bootstrapFromRemoteProfile(Json columns);

private:
    QString m_ownerId;
    std::shared_ptr<LocalDatabaseAccess> m_database;
    std::shared_ptr<LocalFileStorage> m_files;
};

} // namespace quorvel
