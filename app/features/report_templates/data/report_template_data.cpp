#include "features/report_templates/data/report_template_data.h"

#include "core/backend/repository_failures.h"
#include "core/database/sql_json.h"
#include "core/utils/date_time.h"
#include "core/utils/row_fields.h"

#include <stdexcept>

namespace quorvel {

// ---- data sources ---------------------------------------------------------------------------

const LocalOwnedTable::Options &ReportTemplateLocalDataSource::tableOptions()
{
    static const LocalOwnedTable::Options options {QStringLiteral("local_report_templates"),
        {"name", "footer_text", "disclaimer_text", "show_test_price", "show_signature_area", "accent_color_hex"},
        QStringLiteral("created_at desc")};
    return options;
}

ReportTemplateLocalDataSource::ReportTemplateLocalDataSource(
    QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock)
    : m_table(tableOptions(), std::move(ownerId), std::move(database), clock)
{ }

QCoro::Task<Json> ReportTemplateLocalDataSource::setDefaultTemplate(QString id)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_table.database()->open();
    const QString time = m_table.now();
    const QString owner = m_table.ownerId();
    co_return db->transaction([&](SqlTransaction &txn) {
        // Any non-zero flag counts as active when read, so every one of them is cleared.
        txn.execute(QStringLiteral("update local_report_templates set is_default = 0 where owner_id = ? and "
                                   "is_default is not null and is_default != 0"),
            {owner});
        if (txn.execute(QStringLiteral("update local_report_templates set is_default = 1, updated_at = ? where id = ? "
                                       "and owner_id = ?"),
                {time, id, owner})
            != 1)
            throw std::runtime_error("no local_report_templates row " + id.toStdString() + " to activate");
        return m_table.requireRow(txn, id);
    });
}

ReportTemplateRemoteDataSource::ReportTemplateRemoteDataSource(std::shared_ptr<BackendClient> client)
    : m_table(std::move(client), {QStringLiteral("report_templates"), QStringLiteral("created_at"), false})
{ }

QCoro::Task<Json> ReportTemplateRemoteDataSource::setDefaultTemplate(QString id)
{
    const QString userId = m_table.requireUserId();
    const auto &client = m_table.client();
    const PostgrestQuery clear = client->from(QStringLiteral("report_templates"))
                                     .update(Json {{"is_default", false}})
                                     .eq(QStringLiteral("owner_id"), userId)
                                     .eq(QStringLiteral("is_default"), true);
    QCoro::Task<Json> clearing = clear.execute();
    co_await std::move(clearing);
    const PostgrestQuery set = client->from(QStringLiteral("report_templates"))
                                   .update(Json {{"is_default", true}, {"updated_at", toIsoUtc(client->clock().now())}})
                                   .eq(QStringLiteral("id"), id)
                                   .eq(QStringLiteral("owner_id"), userId)
                                   .select();
    QCoro::Task<Json> setting = set.single();
    co_return co_await std::move(setting);
}

// ---- rows -----------------------------------------------------------------------------------

namespace report_template_rows {

using namespace row_fields;

Json toFields(const ReportTemplateFormData &data, bool online)
{
    const auto flag = [online](bool value) { return online ? Json(value) : Json(value ? 1 : 0); };
    const auto text = [](const std::optional<QString> &value) { return value ? Json(*value) : Json(nullptr); };
    Json fields = Json::object();
    fields["name"] = data.name;
    fields["footer_text"] = text(data.footerText);
    fields["disclaimer_text"] = text(data.disclaimerText);
    fields["show_test_price"] = data.showTestPrice ? flag(*data.showTestPrice) : Json(nullptr);
    fields["show_signature_area"] = flag(data.showSignatureArea);
    fields["accent_color_hex"] = text(data.accentColorHex);
    return fields;
}

ReportTemplate fromRow(const Json &row)
{
    if (!row.is_object())
        throw std::runtime_error("a template row is not an object");
    ReportTemplate t;
    t.id = text(row, "id");
    t.name = text(row, "name");
    t.isDefault = flagOrNone(row, "is_default").value_or(false);
    t.footerText = textOrNone(row, "footer_text");
    t.disclaimerText = textOrNone(row, "disclaimer_text");
    t.showTestPrice = flagOrNone(row, "show_test_price");
    t.showSignatureArea = flagOrNone(row, "show_signature_area").value_or(true);
    t.accentColorHex = textOrNone(row, "accent_color_hex");
    t.createdAt = time(row, "created_at");
    t.updatedAt = time(row, "updated_at");
    return t;
}

} // namespace report_template_rows

// ---- repositories ---------------------------------------------------------------------------

namespace {

template<typename Source>
QCoro::Task<QList<ReportTemplate>> loadAll(std::shared_ptr<Source> source)
{
    QCoro::Task<QList<Json>> fetch = source->fetchTemplates();
    const QList<Json> rows = co_await std::move(fetch);
    QList<ReportTemplate> out;
    for (const Json &row : rows)
        out.append(report_template_rows::fromRow(row));
    co_return out;
}

// A source operation whose row comes back as a template.
QCoro::Task<ReportTemplate> mapped(QCoro::Task<Json> row)
{
    co_return report_template_rows::fromRow(co_await std::move(row));
}

} // namespace

template<typename Source>
QCoro::Task<QList<ReportTemplate>> ReportTemplateRepositoryOver<Source>::getTemplates()
{
    return guardRepository<ReportTemplateFailure>(
        loadAll(m_source), {kName, "getTemplates"}, report_template_failure::kLoad, m_online);
}

template<typename Source>
QCoro::Task<ReportTemplate> ReportTemplateRepositoryOver<Source>::createTemplate(ReportTemplateFormData data)
{
    return guardRepository<ReportTemplateFailure>(
        mapped(callKeepingAlive(m_source, &Source::insertTemplate, report_template_rows::toFields(data, m_online))),
        {kName, "createTemplate"}, report_template_failure::kCreate, m_online);
}

template<typename Source>
QCoro::Task<ReportTemplate> ReportTemplateRepositoryOver<Source>::updateTemplate(
    QString id, ReportTemplateFormData data)
{
    return guardRepository<ReportTemplateFailure>(mapped(callKeepingAlive(m_source, &Source::updateTemplate,
                                                      std::move(id), report_template_rows::toFields(data, m_online))),
        {kName, "updateTemplate"}, report_template_failure::kUpdate, m_online);
}

template<typename Source>
QCoro::Task<> ReportTemplateRepositoryOver<Source>::deleteTemplate(QString id)
{
    return guardRepository<ReportTemplateFailure>(callKeepingAlive(m_source, &Source::deleteTemplate, std::move(id)),
        {kName, "deleteTemplate"}, report_template_failure::kDelete, m_online);
}

template<typename Source>
QCoro::Task<ReportTemplate> ReportTemplateRepositoryOver<Source>::setDefaultTemplate(QString id)
{
    return guardRepository<ReportTemplateFailure>(
        mapped(callKeepingAlive(m_source, &Source::setDefaultTemplate, std::move(id))), {kName, "setDefaultTemplate"},
        report_template_failure::kActivate, m_online);
}

template class ReportTemplateRepositoryOver<ReportTemplateRemoteDataSource>;
template class ReportTemplateRepositoryOver<ReportTemplateLocalDataSource>;

} // namespace quorvel
