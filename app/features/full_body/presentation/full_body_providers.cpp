#include "features/full_body/presentation/full_body_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "features/audit/presentation/audit_providers.h"

#include <QPointer>

namespace quorvel {

const Provider<FullBodyTemplateRemoteDataSource> fullBodyTemplateRemoteDataSourceProvider(
    "fullBodyTemplateRemoteDataSourceProvider", [](AppContainer &c) {
        watchSignedInUser(c);
        return std::make_shared<FullBodyTemplateRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<FullBodyTemplateLocalDataSource> fullBodyTemplateLocalDataSourceProvider(
    "fullBodyTemplateLocalDataSourceProvider", [](AppContainer &c) {
        return std::make_shared<FullBodyTemplateLocalDataSource>(
            requireOfflineOwnerId(c), c.read(localDatabaseProvider));
    });

const Provider<FullBodyTemplateRepository> fullBodyTemplateRepositoryProvider(
    "fullBodyTemplateRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<FullBodyTemplateRepository> {
        if (watchDataMode(c) == DataMode::offline)
            return std::make_shared<FullBodyTemplateLocalRepositoryImpl>(
                c.read(fullBodyTemplateLocalDataSourceProvider), false);
        return std::make_shared<FullBodyTemplateRepositoryImpl>(c.read(fullBodyTemplateRemoteDataSourceProvider), true);
    });

const Provider<GetFullBodyTemplatesUseCase> getFullBodyTemplatesUseCaseProvider(
    "getFullBodyTemplatesUseCaseProvider", [](AppContainer &c) {
        return std::make_shared<GetFullBodyTemplatesUseCase>(c.read(fullBodyTemplateRepositoryProvider));
    });
const Provider<CreateFullBodyTemplateUseCase> createFullBodyTemplateUseCaseProvider(
    "createFullBodyTemplateUseCaseProvider", [](AppContainer &c) {
        return std::make_shared<CreateFullBodyTemplateUseCase>(c.read(fullBodyTemplateRepositoryProvider));
    });
const Provider<UpdateFullBodyTemplateUseCase> updateFullBodyTemplateUseCaseProvider(
    "updateFullBodyTemplateUseCaseProvider", [](AppContainer &c) {
        return std::make_shared<UpdateFullBodyTemplateUseCase>(c.read(fullBodyTemplateRepositoryProvider));
    });
const Provider<DeleteFullBodyTemplateUseCase> deleteFullBodyTemplateUseCaseProvider(
    "deleteFullBodyTemplateUseCaseProvider", [](AppContainer &c) {
        return std::make_shared<DeleteFullBodyTemplateUseCase>(c.read(fullBodyTemplateRepositoryProvider));
    });

namespace {

QString countedName(const FullBodyTemplate &bundle)
{
    // The word stays plural, one test included.
    return QStringLiteral("\"%1\" (%2 tests)").arg(bundle.name, QString::number(bundle.testCount()));
}

} // namespace

void FullBodyTemplatesController::reload()
{
    loadWith<FullBodyTemplateFailure>(getFullBodyTemplatesUseCaseProvider, full_body_failure::kLoad);
}

void FullBodyTemplatesController::record(const QString &action, const QString &id, const QString &description)
{
    recordAudit(m_container,
        AuditAction {action, QStringLiteral("full_body_template"), description, id, std::nullopt, std::nullopt});
}

QCoro::Task<> FullBodyTemplatesController::createTemplate(FullBodyTemplateFormData data)
{
    QPointer<FullBodyTemplatesController> self(this);
    auto useCase
        = readOrFail<FullBodyTemplateFailure>(createFullBodyTemplateUseCaseProvider, full_body_failure::kCreate);
    QCoro::Task<FullBodyTemplate> creating = (*useCase)(std::move(data));
    const FullBodyTemplate stored = co_await std::move(creating);
    if (!self)
        co_return;
    self->edit([&](QList<FullBodyTemplate> &list) { list.prepend(stored); });
    self->record(QStringLiteral("full_body_template.created"), stored.id,
        QStringLiteral("Created Full Body Test ") + countedName(stored));
}

QCoro::Task<> FullBodyTemplatesController::updateTemplate(QString id, FullBodyTemplateFormData data)
{
    QPointer<FullBodyTemplatesController> self(this);
    auto useCase
        = readOrFail<FullBodyTemplateFailure>(updateFullBodyTemplateUseCaseProvider, full_body_failure::kUpdate);
    QCoro::Task<FullBodyTemplate> updating = (*useCase)(id, std::move(data));
    const FullBodyTemplate stored = co_await std::move(updating);
    if (!self)
        co_return;
    self->edit([&](QList<FullBodyTemplate> &list) {
        for (FullBodyTemplate &bundle : list) {
            if (bundle.id == id)
                bundle = stored;
        }
    });
    self->record(QStringLiteral("full_body_template.updated"), stored.id,
        QStringLiteral("Updated Full Body Test ") + countedName(stored));
}

QCoro::Task<> FullBodyTemplatesController::deleteTemplate(QString id)
{
    QPointer<FullBodyTemplatesController> self(this);
    std::optional<QString> name;
    for (const FullBodyTemplate &bundle : currentList()) {
        if (bundle.id == id) {
            name = bundle.name;
            break;
        }
    }
    auto useCase
        = readOrFail<FullBodyTemplateFailure>(deleteFullBodyTemplateUseCaseProvider, full_body_failure::kDelete);
    QCoro::Task<> deleting = (*useCase)(id);
    co_await std::move(deleting);
    if (!self)
        co_return;
    self->edit([&](QList<FullBodyTemplate> &list) {
        list.removeIf([&](const FullBodyTemplate &bundle) { return bundle.id == id; });
    });
    self->record(QStringLiteral("full_body_template.deleted"), id,
        name ? QStringLiteral("Deleted Full Body Test \"%1\"").arg(*name) : QStringLiteral("Deleted a Full Body Test"));
}

const Provider<FullBodyTemplatesController> fullBodyTemplatesControllerProvider(
    "fullBodyTemplatesControllerProvider",
    [](AppContainer &c) {
        watchSession(c);
        auto controller = std::make_shared<FullBodyTemplatesController>(c);
        controller->reload();
        return controller;
    },
    ProviderLifetime::autoDispose);

} // namespace quorvel
