#pragma once

#include "core/backend/remote_owned_table.h"
#include "core/database/local_owned_table.h"
#include "features/report_templates/domain/report_template.h"

#include <type_traits>

namespace quorvel {

// The owner's rows of local_report_templates, newest created first.
class ReportTemplateLocalDataSource
{
public:
    // The table and the columns a row map may hold (the schema-parity test reads them too).
    static const LocalOwnedTable::Options &tableOptions();
    ReportTemplateLocalDataSource(
        QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock = Clock::system());
    virtual ~ReportTemplateLocalDataSource() = default;

    virtual QCoro::Task<QList<Json>> fetchTemplates() { return m_table.fetchAll(); }
    virtual QCoro::Task<Json> insertTemplate(Json fields) { return m_table.insert(std::move(fields)); }
    virtual QCoro::Task<Json> updateTemplate(QString id, Json fields)
    {
        return m_table.update(std::move(id), std::move(fields));
    }
    virtual QCoro::Task<> deleteTemplate(QString id) { return m_table.remove(std::move(id)); }
    // Clears every flag of the owner and sets this one in one transaction: when the row is gone
    // nothing changes, and two activations can never leave two rows flagged.
    virtual QCoro::Task<Json> setDefaultTemplate(QString id);

private:
    LocalOwnedTable m_table;
};

// The signed-in lab's rows of report_templates, newest created first.
class ReportTemplateRemoteDataSource
{
public:
    explicit ReportTemplateRemoteDataSource(std::shared_ptr<BackendClient> client);
    virtual ~ReportTemplateRemoteDataSource() = default;

    virtual QCoro::Task<QList<Json>> fetchTemplates() { return m_table.fetchAll(); }
    virtual QCoro::Task<Json> insertTemplate(Json fields) { return m_table.insert(std::move(fields)); }
    virtual QCoro::Task<Json> updateTemplate(QString id, Json fields)
    {
        return m_table.update(std::move(id), std::move(fields));
    }
    virtual QCoro::Task<> deleteTemplate(QString id) { return m_table.remove(std::move(id)); }
    // Clears the flag of the user's other rows, then sets it on this one (two requests).
    virtual QCoro::Task<Json> setDefaultTemplate(QString id);

private:
    RemoteOwnedTable m_table;
};

namespace report_template_rows {
// `online`: flags as booleans, else as 0/1 (show_test_price null when inherited).
Json toFields(const ReportTemplateFormData &data, bool online);
// Throws when the id, the name or a time is missing or unreadable.
ReportTemplate fromRow(const Json &row);
} // namespace report_template_rows

template<typename Source>
class ReportTemplateRepositoryOver final : public ReportTemplateRepository
{
public:
    ReportTemplateRepositoryOver(std::shared_ptr<Source> source, bool online)
        : m_source(std::move(source))
        , m_online(online)
    { }

    QCoro::Task<QList<ReportTemplate>> getTemplates() override;
    QCoro::Task<ReportTemplate> createTemplate(ReportTemplateFormData data) override;
    QCoro::Task<ReportTemplate> updateTemplate(QString id, ReportTemplateFormData data) override;
    QCoro::Task<> deleteTemplate(QString id) override;
    QCoro::Task<ReportTemplate> setDefaultTemplate(QString id) override;

    static constexpr const char *kName = std::is_same_v<Source, ReportTemplateRemoteDataSource>
        ? "ReportTemplateRepositoryImpl"
        : "ReportTemplateLocalRepositoryImpl";

private:
    std::shared_ptr<Source> m_source;
    bool m_online;
};

using ReportTemplateRepositoryImpl = ReportTemplateRepositoryOver<ReportTemplateRemoteDataSource>;
using ReportTemplateLocalRepositoryImpl = ReportTemplateRepositoryOver<ReportTemplateLocalDataSource>;

extern template class ReportTemplateRepositoryOver<ReportTemplateRemoteDataSource>;
extern template class ReportTemplateRepositoryOver<ReportTemplateLocalDataSource>;

} // namespace quorvel
