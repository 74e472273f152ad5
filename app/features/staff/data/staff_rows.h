#pragma once

// The rows of a registry of people (doctors, technicians) in either data mode, and the
// repository work both registries share: form data to columns with the signature picture, rows
// to records, and one failure mapping.

#include "core/backend/remote_owned_table.h"
#include "core/backend/repository_failures.h"
#include "core/database/local_file_storage.h"
#include "core/database/local_owned_table.h"
#include "features/staff/domain/staff_registry.h"

#include <QByteArray>

#include <optional>

namespace quorvel {

// Where a registry keeps its rows and pictures.
struct StaffTable
{
    QString localTable;
    QString remoteTable;
    std::set<std::string> formColumns; // what the form data writes; signature_path comes apart
    QString signatureTag; // names the picture files stored offline
};

namespace staff_rows {
// The columns a local row map may hold: the form's and the signature's.
std::set<std::string> localColumns(const StaffTable &table);

// An optional text as a column value: none is null.
inline Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json(nullptr);
}
} // namespace staff_rows

// One registry's rows in one data mode, as maps from column name to value.
class StaffRowSource
{
public:
    virtual ~StaffRowSource() = default;

    // The lab's rows by name, as the store sorts it.
    virtual QCoro::Task<QList<Json>> fetchRows() = 0;
    // The stored row.
    virtual QCoro::Task<Json> insertRow(Json columns) = 0;
    // The stored row; fails when the lab has no row with this id.
    virtual QCoro::Task<Json> updateRow(QString id, Json columns) = 0;
    // A missing id is no error.
    virtual QCoro::Task<> deleteRow(QString id) = 0;
    // Keeps a processed PNG picture and yields where it went. Nothing here deletes a picture:
    // rows that stop pointing at one leave it in place.
    virtual QCoro::Task<QString> storeSignature(QByteArray png) = 0;
    // Whether failures may carry the backend's own message.
    virtual bool online() const = 0;
};

// The rows of one owned table (LocalOwnedTable or RemoteOwnedTable, which read and write alike).
template<typename Table>
class StaffTableSource : public StaffRowSource
{
public:
    QCoro::Task<QList<Json>> fetchRows() override { return m_table.fetchAll(); }
    QCoro::Task<Json> insertRow(Json columns) override { return m_table.insert(std::move(columns)); }
    QCoro::Task<Json> updateRow(QString id, Json columns) override
    {
        return m_table.update(std::move(id), std::move(columns));
    }
    QCoro::Task<> deleteRow(QString id) override { return m_table.remove(std::move(id)); }

protected:
    explicit StaffTableSource(Table table)
        : m_table(std::move(table))
    { }

    Table m_table;
};

// The offline owner's rows in the local database, by name in byte order; pictures are files in the
// branding folder.
class StaffLocalSource : public StaffTableSource<LocalOwnedTable>
{
public:
    StaffLocalSource(const StaffTable &table, QString ownerId, std::shared_ptr<LocalDatabaseAccess> database,
        std::shared_ptr<LocalFileStorage> files, Clock &clock);

    QCoro::Task<QString> storeSignature(QByteArray png) override;
    bool online() const override { return false; }

    const QString &ownerId() const { return m_table.ownerId(); }

private:
    std::shared_ptr<LocalFileStorage> m_files;
    QString m_signatureTag;
};

// The signed-in lab's rows of a backend table, by name; pictures are objects in the lab's folder
// of the branding bucket. Nothing is sent without a signed-in user.
class StaffRemoteSource : public StaffTableSource<RemoteOwnedTable>
{
public:
    StaffRemoteSource(const StaffTable &table, std::shared_ptr<BackendClient> client);

    QCoro::Task<QString> storeSignature(QByteArray png) override;
    bool online() const override { return true; }

    // "<user id>/signature-<ms since epoch>.png" in the branding bucket; storage errors pass.
    QCoro::Task<QString> uploadSignature(QByteArray png);
    QString requireUserId() const { return m_table.requireUserId(); }
};

// The columns to write for a form: the form's own, then the signature. A new picture is
// processed and stored first and signature_path points at it; a removal writes null; otherwise
// signature_path is left out, so an update keeps the stored one.
QCoro::Task<Json> formDataToMap(std::shared_ptr<StaffRowSource> source, Json formColumns,
    std::optional<QByteArray> signatureBytes, bool removeSignature);

// How diagnostic lines name the two repositories of one kind of staff and their operations.
struct StaffRepositoryNames
{
    const char *online;
    const char *offline;
    const char *load;
    const char *add;
    const char *update;
    const char *remove;
};

// A registry's repository operations over a row source, each failing only with the registry's
// failure. `Rows` names the record, form data and failure, and maps form data to columns
// (formColumns) and rows to records (fromRow), and names its repositories (kNames); its form
// data carries signatureBytes and removeSignature.
template<typename Rows>
class StaffRecords
{
public:
    using Record = typename Rows::Record;
    using FormData = typename Rows::FormData;
    using Failure = typename Rows::Failure;

    explicit StaffRecords(std::shared_ptr<StaffRowSource> source)
        : m_source(std::move(source))
    { }

    QCoro::Task<QList<Record>> getAll() const
    {
        return guard(loadAll(m_source), Rows::kNames.load, Rows::failures().load);
    }
    QCoro::Task<Record> add(FormData data) const
    {
        return guard(write(m_source, std::nullopt, std::move(data)), Rows::kNames.add, Rows::failures().add);
    }
    QCoro::Task<Record> update(QString id, FormData data) const
    {
        return guard(write(m_source, std::move(id), std::move(data)), Rows::kNames.update, Rows::failures().update);
    }
    QCoro::Task<> remove(QString id) const
    {
        return guard(callKeepingAlive(m_source, &StaffRowSource::deleteRow, std::move(id)), Rows::kNames.remove,
            Rows::failures().remove);
    }

private:
    template<typename T>
    QCoro::Task<T> guard(QCoro::Task<T> work, const char *operation, const QString &fallback) const
    {
        const bool online = m_source->online();
        const RepositoryOperation where {online ? Rows::kNames.online : Rows::kNames.offline, operation};
        return guardRepository<Failure>(std::move(work), where, fallback, online);
    }

    static QCoro::Task<QList<Record>> loadAll(std::shared_ptr<StaffRowSource> source)
    {
        QCoro::Task<QList<Json>> fetch = source->fetchRows();
        const QList<Json> rows = co_await std::move(fetch);
        QList<Record> records;
        records.reserve(rows.size());
        for (const Json &row : rows)
            records.append(Rows::fromRow(row));
        co_return records;
    }

    // Inserts without an id, else updates that row.
    static QCoro::Task<Record> write(std::shared_ptr<StaffRowSource> source, std::optional<QString> id, FormData data)
    {
        Json own = Rows::formColumns(data);
        QCoro::Task<Json> mapping
            = formDataToMap(source, std::move(own), std::move(data.signatureBytes), data.removeSignature);
        Json columns = co_await std::move(mapping);
        QCoro::Task<Json> storing
            = id ? source->updateRow(*id, std::move(columns)) : source->insertRow(std::move(columns));
        const Json row = co_await std::move(storing);
        co_return Rows::fromRow(row);
    }

    std::shared_ptr<StaffRowSource> m_source;
};

} // namespace quorvel
