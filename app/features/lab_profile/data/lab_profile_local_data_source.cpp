#include "features/lab_profile/data/lab_profile_local_data_source.h"

#include "core/database/sql_json.h"

#include <set>
#include <stdexcept>

namespace quorvel {

namespace {

// Columns this data source may write; names in a map never reach the SQL otherwise.
const std::set<std::string> kProfileColumns {"owner_id", "lab_name", "owner_name", "email", "mobile_number", "address",
    "phone_number", "logo_path", "report_footer_text", "report_disclaimer", "show_test_price", "created_at"};

SqlRow profileColumns(const Json &columns)
{
    return jsonObjectToSqlRow(columns, kProfileColumns);
}

} // namespace

const std::set<std::string> &LabProfileLocalDataSource::writableColumns()
{
    return kProfileColumns;
}

LabProfileLocalDataSource::LabProfileLocalDataSource(
    QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, std::shared_ptr<LocalFileStorage> files)
    : m_ownerId(std::move(ownerId))
    , m_database(std::move(database))
    , m_files(std::move(files))
{ }

QCoro::Task<std::optional<Json>> LabProfileLocalDataSource::fetchCurrentLabRow()
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    const auto row
        = db->queryFirst(QStringLiteral("select * from local_lab_profile where owner_id = ? limit 1"), {m_ownerId});
    if (!row)
        co_return std::nullopt;
    co_return sqlRowToJson(*row);
}

QCoro::Task<Json> LabProfileLocalDataSource::updateLabProfile(Json columns)
{
    const SqlRow values = profileColumns(columns);
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    db->update(QStringLiteral("local_lab_profile"), values, QStringLiteral("owner_id = ?"), {m_ownerId});
    auto row = co_await fetchCurrentLabRow();
    if (!row)
        throw std::runtime_error("local_lab_profile row missing for " + m_ownerId.toStdString() + " after update.");
    co_return *row;
}

QCoro::Task<QString> LabProfileLocalDataSource::saveLogoFile(QByteArray png)
{
    const QString tag = QString::fromLatin1(LocalFileStorage::kLabLogoTag);
    const QString path = co_await m_files->saveBrandingImage(std::move(png), tag);
    co_return path;
}

QCoro::Task<> LabProfileLocalDataSource::bootstrapFromRemoteProfile(Json columns)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    columns["owner_id"] = m_ownerId;
    db->insert(QStringLiteral("local_lab_profile"), profileColumns(columns), SqlConflict::Replace);
}

} // namespace quorvel
