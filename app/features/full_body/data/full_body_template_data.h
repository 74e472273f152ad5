#pragma once

#include "core/backend/remote_owned_table.h"
#include "core/database/local_owned_table.h"
#include "features/full_body/domain/full_body_template.h"

#include <type_traits>

namespace quorvel {

// The owner's rows of local_full_body_templates; test_names is stored as JSON text and comes
// back as a list.
class FullBodyTemplateLocalDataSource
{
public:
    // The table and the columns a row map may hold (the schema-parity test reads them too).
    static const LocalOwnedTable::Options &tableOptions();
    FullBodyTemplateLocalDataSource(
        QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock = Clock::system());
    virtual ~FullBodyTemplateLocalDataSource() = default;

    virtual QCoro::Task<QList<Json>> fetchTemplates();
    virtual QCoro::Task<Json> insertTemplate(Json row);
    virtual QCoro::Task<Json> updateTemplate(QString id, Json row);
    virtual QCoro::Task<> deleteTemplate(QString id);

    // The list under test_names as JSON text ("[]" for none), and back (a null column is none).
    static Json encode(Json row);
    static Json decode(Json row);

private:
    LocalOwnedTable m_table;
};

// The signed-in lab's rows of full_body_templates, newest created first.
class FullBodyTemplateRemoteDataSource
{
public:
    explicit FullBodyTemplateRemoteDataSource(std::shared_ptr<BackendClient> client);
    virtual ~FullBodyTemplateRemoteDataSource() = default;

    virtual QCoro::Task<QList<Json>> fetchTemplates() { return m_table.fetchAll(); }
    virtual QCoro::Task<Json> insertTemplate(Json row) { return m_table.insert(std::move(row)); }
    virtual QCoro::Task<Json> updateTemplate(QString id, Json row)
    {
        return m_table.update(std::move(id), std::move(row));
    }
    virtual QCoro::Task<> deleteTemplate(QString id) { return m_table.remove(std::move(id)); }

private:
    RemoteOwnedTable m_table;
};

namespace full_body_rows {
Json toFields(const FullBodyTemplateFormData &data);
// Throws when a column is missing or test_names is not a list of texts.
FullBodyTemplate fromRow(const Json &row);
} // namespace full_body_rows

// One implementation per mode over its data source.
template<typename Source>
class FullBodyTemplateRepositoryOver final : public FullBodyTemplateRepository
{
public:
    FullBodyTemplateRepositoryOver(std::shared_ptr<Source> source, bool online)
        : m_source(std::move(source))
        , m_online(online)
    { }

    QCoro::Task<QList<FullBodyTemplate>> getTemplates() override;
    QCoro::Task<FullBodyTemplate> createTemplate(FullBodyTemplateFormData data) override;
    QCoro::Task<FullBodyTemplate> updateTemplate(QString id, FullBodyTemplateFormData data) override;
    QCoro::Task<> deleteTemplate(QString id) override;

    static constexpr const char *kName = std::is_same_v<Source, FullBodyTemplateRemoteDataSource>
        ? "FullBodyTemplateRepositoryImpl"
        : "FullBodyTemplateLocalRepositoryImpl";

private:
    std::shared_ptr<Source> m_source;
    bool m_online;
};

using FullBodyTemplateRepositoryImpl = FullBodyTemplateRepositoryOver<FullBodyTemplateRemoteDataSource>;
using FullBodyTemplateLocalRepositoryImpl = FullBodyTemplateRepositoryOver<FullBodyTemplateLocalDataSource>;

extern template class FullBodyTemplateRepositoryOver<FullBodyTemplateRemoteDataSource>;
extern template class FullBodyTemplateRepositoryOver<FullBodyTemplateLocalDataSource>;

} // namespace quorvel
