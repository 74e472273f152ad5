#include "features/report_templates/presentation/report_templates_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "features/audit/presentation/audit_providers.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace quorvel {

const Provider<ReportTemplateRemoteDataSource> reportTemplateRemoteDataSourceProvider(
    "reportTemplateRemoteDataSourceProvider", [](AppContainer &c) {
        watchSignedInUser(c);
        return std::make_shared<ReportTemplateRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<ReportTemplateLocalDataSource> reportTemplateLocalDataSourceProvider(
    "reportTemplateLocalDataSourceProvider", [](AppContainer &c) {
        return std::make_shared<ReportTemplateLocalDataSource>(requireOfflineOwnerId(c), c.read(localDatabaseProvider));
    });

const Provider<ReportTemplateRepository> reportTemplateRepositoryProvider(
    "reportTemplateRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<ReportTemplateRepository> {
        if (watchDataMode(c) == DataMode::offline)
            return std::make_shared<ReportTemplateLocalRepositoryImpl>(c.read(reportTemplateLocalDataSourceProvider), false);
        return std::make_shared<ReportTemplateRepositoryImpl>(c.read(reportTemplateRemoteDataSourceProvider), true);
    });

const Provider<GetReportTemplatesUseCase> getReportTemplatesUseCaseProvider("getReportTemplatesUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<GetReportTemplatesUseCase>(c.read(reportTemplateRepositoryProvider)); });
const Provider<CreateReportTemplateUseCase> createReportTemplateUseCaseProvider("createReportTemplateUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<CreateReportTemplateUseCase>(c.read(reportTemplateRepositoryProvider)); });
const Provider<UpdateReportTemplateUseCase> updateReportTemplateUseCaseProvider("updateReportTemplateUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<UpdateReportTemplateUseCase>(c.read(reportTemplateRepositoryProvider)); });
const Provider<DeleteReportTemplateUseCase> deleteReportTemplateUseCaseProvider("deleteReportTemplateUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<DeleteReportTemplateUseCase>(c.read(reportTemplateRepositoryProvider)); });
const Provider<SetDefaultReportTemplateUseCase> setDefaultReportTemplateUseCaseProvider(
    "setDefaultReportTemplateUseCaseProvider", [](AppContainer &c) {
        return std::make_shared<SetDefaultReportTemplateUseCase>(c.read(reportTemplateRepositoryProvider));
    });

void ReportTemplatesController::reload()
{
    loadWith<ReportTemplateFailure>(getReportTemplatesUseCaseProvider, report_template_failure::kLoad);
}

void ReportTemplatesController::record(const QString &action, const QString &id, const QString &description)
{
    recordAudit(
        m_container, AuditAction {action, QStringLiteral("report_template"), description, id, std::nullopt, std::nullopt});
}

QCoro::Task<ReportTemplate> ReportTemplatesController::createTemplate(ReportTemplateFormData data)
{
    QPointer<ReportTemplatesController> self(this);
    auto useCase = readOrFail<ReportTemplateFailure>(createReportTemplateUseCaseProvider, report_template_failure::kCreate);
    QCoro::Task<ReportTemplate> creating = (*useCase)(std::move(data));
    const ReportTemplate stored = co_await std::move(creating);
    if (self) {
        self->edit([&](QList<ReportTemplate> &list) { list.prepend(stored); });
        self->record(QStringLiteral("report_template.created"), stored.id,
            QStringLiteral("Created report template \"%1\"").arg(stored.name));
    }
    co_return stored;
}

QCoro::Task<> ReportTemplatesController::updateTemplate(QString id, ReportTemplateFormData data)
{
    QPointer<ReportTemplatesController> self(this);
    auto useCase = readOrFail<ReportTemplateFailure>(updateReportTemplateUseCaseProvider, report_template_failure::kUpdate);
    QCoro::Task<ReportTemplate> updating = (*useCase)(id, std::move(data));
    const ReportTemplate stored = co_await std::move(updating);
    if (!self)
        co_return;
    self->edit([&](QList<ReportTemplate> &list) {
        for (ReportTemplate &t : list) {
            if (t.id == id)
                t = stored;
        }
    });
    self->record(QStringLiteral("report_template.updated"), stored.id,
        QStringLiteral("Updated report template \"%1\"").arg(stored.name));
}

QCoro::Task<> ReportTemplatesController::deleteTemplate(QString id)
{
    QPointer<ReportTemplatesController> self(this);
    std::optional<QString> name;
    for (const ReportTemplate &t : currentList()) {
        if (t.id == id) {
            name = t.name;
            break;
        }
    }
    auto useCase = readOrFail<ReportTemplateFailure>(deleteReportTemplateUseCaseProvider, report_template_failure::kDelete);
    QCoro::Task<> deleting = (*useCase)(id);
    co_await std::move(deleting);
    if (!self)
        co_return;
    self->edit([&](QList<ReportTemplate> &list) { list.removeIf([&](const ReportTemplate &t) { return t.id == id; }); });
    self->record(QStringLiteral("report_template.deleted"), id,
        name ? QStringLiteral("Deleted report template \"%1\"").arg(*name) : QStringLiteral("Deleted a report template"));
}

QCoro::Task<> ReportTemplatesController::setDefaultTemplate(QString id)
{
    QPointer<ReportTemplatesController> self(this);
    auto useCase
        = readOrFail<ReportTemplateFailure>(setDefaultReportTemplateUseCaseProvider, report_template_failure::kActivate);
    QCoro::Task<ReportTemplate> activating = (*useCase)(id);
    const ReportTemplate active = co_await std::move(activating);
    if (!self)
        co_return;
    self->edit([&](QList<ReportTemplate> &list) {
        for (ReportTemplate &t : list) {
            if (t.id == id)
                t = active;
            else
                t.isDefault = false;
        }
    });
    self->record(QStringLiteral("report_template.activated"), active.id,
        QStringLiteral("Set \"%1\" as the active report template").arg(active.name));
}

const Provider<ReportTemplatesController> reportTemplatesControllerProvider(
    "reportTemplatesControllerProvider",
    [](AppContainer &c) {
        watchSession(c);
        auto controller = std::make_shared<ReportTemplatesController>(c);
        controller->reload();
        return controller;
    },
    ProviderLifetime::autoDispose);

ActiveReportTemplate::ActiveReportTemplate(AppContainer &container)
    : m_templates(container, reportTemplatesControllerProvider)
{
}

std::optional<ReportTemplate> ActiveReportTemplate::current() const
{
    const auto &state = m_templates.get()->state();
    return state.hasValue() ? activeTemplateIn(state.value()) : std::nullopt;
}

QCoro::Task<std::optional<ReportTemplate>> ActiveReportTemplate::get()
{
    std::shared_ptr<ReportTemplatesController> controller = m_templates.get();
    if (controller->state().hasError() && !controller->state().hasValue())
        controller->reload();
    // Holding the controller keeps its load going even when this provider is dropped.
    QCoro::Task<> settling = waitUntilSettled(controller);
    co_await std::move(settling);
    const auto &state = controller->state();
    if (!state.hasValue())
        throw ReportTemplateFailure(
            failureMessageOr<ReportTemplateFailure>(state.error(), report_template_failure::kLoad));
    co_return activeTemplateIn(state.value());
}

const Provider<ActiveReportTemplate> activeReportTemplateProvider(
    "activeReportTemplateProvider",
    [](AppContainer &c) {
        // The list's session: another lab's templates are never the active ones.
        watchSession(c);
        return std::make_shared<ActiveReportTemplate>(c);
    },
    ProviderLifetime::autoDispose);

} // namespace quorvel
