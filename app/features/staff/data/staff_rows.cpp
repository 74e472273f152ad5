#include "features/staff/data/staff_rows.h"

#include "core/backend/branding_storage.h"
#include "core/utils/image_processor.h"

#include <stdexcept>

namespace quorvel {

namespace {

LocalOwnedTable::Options localOptions(const StaffTable &table)
{
    // The tables have no update time; "name asc" sorts in SQLite's byte order.
    return {table.localTable, staff_rows::localColumns(table), QStringLiteral("name asc"), false};
}

// A picture the storage refused fails the save with its fixed sentence, like any other trouble
// with the picture; only the table interface's own answers reach the user as they are.
class SignatureUploadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace

std::set<std::string> staff_rows::localColumns(const StaffTable &table)
{
    std::set<std::string> columns = table.formColumns;
    columns.insert("signature_path");
    return columns;
}

StaffLocalSource::StaffLocalSource(const StaffTable &table, QString ownerId,
    std::shared_ptr<LocalDatabaseAccess> database, std::shared_ptr<LocalFileStorage> files, Clock &clock)
    : StaffTableSource(LocalOwnedTable(localOptions(table), std::move(ownerId), std::move(database), clock))
    , m_files(std::move(files))
    , m_signatureTag(table.signatureTag)
{ }

QCoro::Task<QString> StaffLocalSource::storeSignature(QByteArray png)
{
    return m_files->saveBrandingImage(std::move(png), m_signatureTag);
}

StaffRemoteSource::StaffRemoteSource(const StaffTable &table, std::shared_ptr<BackendClient> client)
    : StaffTableSource(RemoteOwnedTable(std::move(client), {table.remoteTable, QStringLiteral("name"), true, false}))
{ }

QCoro::Task<QString> StaffRemoteSource::uploadSignature(QByteArray png)
{
    const QString userId = requireUserId();
    QCoro::Task<QString> upload = BrandingStorage::uploadSignature(m_table.client(), userId, std::move(png));
    co_return co_await std::move(upload);
}

QCoro::Task<QString> StaffRemoteSource::storeSignature(QByteArray png)
{
    QCoro::Task<QString> upload = uploadSignature(std::move(png));
    try {
        co_return co_await std::move(upload);
    } catch (const StorageError &e) {
        throw SignatureUploadError(e.what());
    }
}

QCoro::Task<Json> formDataToMap(std::shared_ptr<StaffRowSource> source, Json formColumns,
    std::optional<QByteArray> signatureBytes, bool removeSignature)
{
    Json columns = std::move(formColumns);
    if (signatureBytes) {
        QCoro::Task<QByteArray> processing = ImageProcessor::processForReport(std::move(*signatureBytes));
        QByteArray png = co_await std::move(processing);
        QCoro::Task<QString> storing = source->storeSignature(std::move(png));
        columns["signature_path"] = co_await std::move(storing);
    } else if (removeSignature) {
        columns["signature_path"] = nullptr;
    }
    co_return columns;
}

} // namespace quorvel
