#include "features/full_body/data/full_body_template_data.h"

#include "core/backend/repository_failures.h"
#include "core/utils/row_fields.h"

#include <stdexcept>

namespace quorvel {

// ---- data sources ---------------------------------------------------------------------------

const LocalOwnedTable::Options &FullBodyTemplateLocalDataSource::tableOptions()
{
    static const LocalOwnedTable::Options options {
        QStringLiteral("local_full_body_templates"), {"name", "test_names"}, QStringLiteral("created_at desc")};
    return options;
}

FullBodyTemplateLocalDataSource::FullBodyTemplateLocalDataSource(
    QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock)
    : m_table(tableOptions(), std::move(ownerId), std::move(database), clock)
{ }

Json FullBodyTemplateLocalDataSource::encode(Json row)
{
    if (row.contains("test_names")) {
        const Json &names = row["test_names"];
        row["test_names"] = names.is_null() ? std::string("[]") : names.dump();
    }
    return row;
}

Json FullBodyTemplateLocalDataSource::decode(Json row)
{
    const auto it = row.find("test_names");
    if (it == row.end() || it->is_null()) {
        row["test_names"] = Json::array();
    } else if (it->is_string()) {
        // Text that is not JSON stays text, and fails the read as not a list.
        row["test_names"] = Json::parse(it->get<std::string>(), nullptr, false);
    }
    return row;
}

QCoro::Task<QList<Json>> FullBodyTemplateLocalDataSource::fetchTemplates()
{
    QCoro::Task<QList<Json>> fetch = m_table.fetchAll();
    QList<Json> rows = co_await std::move(fetch);
    for (Json &row : rows)
        row = decode(std::move(row));
    co_return rows;
}

QCoro::Task<Json> FullBodyTemplateLocalDataSource::insertTemplate(Json row)
{
    QCoro::Task<Json> insert = m_table.insert(encode(std::move(row)));
    co_return decode(co_await std::move(insert));
}

QCoro::Task<Json> FullBodyTemplateLocalDataSource::updateTemplate(QString id, Json row)
{
    QCoro::Task<Json> update = m_table.update(std::move(id), encode(std::move(row)));
    co_return decode(co_await std::move(update));
}

QCoro::Task<> FullBodyTemplateLocalDataSource::deleteTemplate(QString id)
{
    return m_table.remove(std::move(id));
}

FullBodyTemplateRemoteDataSource::FullBodyTemplateRemoteDataSource(std::shared_ptr<BackendClient> client)
    : m_table(std::move(client), {QStringLiteral("full_body_templates"), QStringLiteral("created_at"), false})
{ }

// ---- rows -----------------------------------------------------------------------------------

namespace full_body_rows {

Json toFields(const FullBodyTemplateFormData &data)
{
    Json names = Json::array();
    for (const QString &name : data.testNames)
        names.push_back(name);
    return Json {{"name", data.name}, {"test_names", std::move(names)}};
}

FullBodyTemplate fromRow(const Json &row)
{
    FullBodyTemplate bundle;
    bundle.id = row_fields::text(row, "id");
    bundle.name = row_fields::text(row, "name");
    const auto names = row.find("test_names");
    if (names != row.end() && !names->is_null()) {
        if (!names->is_array())
            throw std::runtime_error("test_names is not a list");
        for (const Json &name : *names) {
            if (!name.is_string())
                throw std::runtime_error("test_names holds something other than text");
            bundle.testNames.append(name.get<QString>());
        }
    }
    row_fields::time(row, "created_at");
    row_fields::time(row, "updated_at");
    return bundle;
}

} // namespace full_body_rows

// ---- repositories ---------------------------------------------------------------------------

namespace {

template<typename Source>
QCoro::Task<QList<FullBodyTemplate>> loadAll(std::shared_ptr<Source> source)
{
    QCoro::Task<QList<Json>> fetch = source->fetchTemplates();
    const QList<Json> rows = co_await std::move(fetch);
    QList<FullBodyTemplate> out;
    for (const Json &row : rows)
        out.append(full_body_rows::fromRow(row));
    co_return out;
}

template<typename Source>
QCoro::Task<FullBodyTemplate> create(std::shared_ptr<Source> source, FullBodyTemplateFormData data)
{
    QCoro::Task<Json> insert = source->insertTemplate(full_body_rows::toFields(data));
    co_return full_body_rows::fromRow(co_await std::move(insert));
}

template<typename Source>
QCoro::Task<FullBodyTemplate> update(std::shared_ptr<Source> source, QString id, FullBodyTemplateFormData data)
{
    QCoro::Task<Json> write = source->updateTemplate(std::move(id), full_body_rows::toFields(data));
    co_return full_body_rows::fromRow(co_await std::move(write));
}

} // namespace

template<typename Source>
QCoro::Task<QList<FullBodyTemplate>> FullBodyTemplateRepositoryOver<Source>::getTemplates()
{
    return guardRepository<FullBodyTemplateFailure>(
        loadAll(m_source), {kName, "getTemplates"}, full_body_failure::kLoad, m_online);
}

template<typename Source>
QCoro::Task<FullBodyTemplate> FullBodyTemplateRepositoryOver<Source>::createTemplate(FullBodyTemplateFormData data)
{
    return guardRepository<FullBodyTemplateFailure>(
        create(m_source, std::move(data)), {kName, "createTemplate"}, full_body_failure::kCreate, m_online);
}

template<typename Source>
QCoro::Task<FullBodyTemplate> FullBodyTemplateRepositoryOver<Source>::updateTemplate(
    QString id, FullBodyTemplateFormData data)
{
    return guardRepository<FullBodyTemplateFailure>(update(m_source, std::move(id), std::move(data)),
        {kName, "updateTemplate"}, full_body_failure::kUpdate, m_online);
}

template<typename Source>
QCoro::Task<> FullBodyTemplateRepositoryOver<Source>::deleteTemplate(QString id)
{
    return guardRepository<FullBodyTemplateFailure>(callKeepingAlive(m_source, &Source::deleteTemplate, std::move(id)),
        {kName, "deleteTemplate"}, full_body_failure::kDelete, m_online);
}

template class FullBodyTemplateRepositoryOver<FullBodyTemplateRemoteDataSource>;
template class FullBodyTemplateRepositoryOver<FullBodyTemplateLocalDataSource>;

} // namespace quorvel
