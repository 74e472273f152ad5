#pragma once

#include "core/di/app_container.h"
#include "core/di/list_controller.h"
#include "features/full_body/data/full_body_template_data.h"

namespace quorvel {

extern const Provider<FullBodyTemplateRemoteDataSource> fullBodyTemplateRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<FullBodyTemplateLocalDataSource> fullBodyTemplateLocalDataSourceProvider;
// Follows the data mode.
extern const Provider<FullBodyTemplateRepository> fullBodyTemplateRepositoryProvider;
extern const Provider<GetFullBodyTemplatesUseCase> getFullBodyTemplatesUseCaseProvider;
extern const Provider<CreateFullBodyTemplateUseCase> createFullBodyTemplateUseCaseProvider;
extern const Provider<UpdateFullBodyTemplateUseCase> updateFullBodyTemplateUseCaseProvider;
extern const Provider<DeleteFullBodyTemplateUseCase> deleteFullBodyTemplateUseCaseProvider;

// The lab's bundles in display order: after a load newest created first; a new bundle comes
// first, an edited one keeps its place. Changes write their audit entries without waiting.
class FullBodyTemplatesController : public ListController<FullBodyTemplate>
{
public:
    using ListController::ListController;

    void reload();
    QCoro::Task<> createTemplate(FullBodyTemplateFormData data);
    QCoro::Task<> updateTemplate(QString id, FullBodyTemplateFormData data);
    QCoro::Task<> deleteTemplate(QString id);

private:
    void record(const QString &action, const QString &id, const QString &description);
};

// Auto-disposed; rebuilt when the session (mode, owner, signed-in user) changes.
extern const Provider<FullBodyTemplatesController> fullBodyTemplatesControllerProvider;

} // namespace quorvel
