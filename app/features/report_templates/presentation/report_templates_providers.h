#pragma once

#include "core/di/app_container.h"
#include "core/di/list_controller.h"
#include "features/report_templates/data/report_template_data.h"

namespace quorvel {

extern const Provider<ReportTemplateRemoteDataSource> reportTemplateRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<ReportTemplateLocalDataSource> reportTemplateLocalDataSourceProvider;
// Follows the data mode.
extern const Provider<ReportTemplateRepository> reportTemplateRepositoryProvider;
extern const Provider<GetReportTemplatesUseCase> getReportTemplatesUseCaseProvider;
extern const Provider<CreateReportTemplateUseCase> createReportTemplateUseCaseProvider;
extern const Provider<UpdateReportTemplateUseCase> updateReportTemplateUseCaseProvider;
extern const Provider<DeleteReportTemplateUseCase> deleteReportTemplateUseCaseProvider;
extern const Provider<SetDefaultReportTemplateUseCase> setDefaultReportTemplateUseCaseProvider;

// The lab's templates in display order (newest created first after a load; a new one first).
// Changes write their audit entries without waiting; a failure leaves the list alone.
class ReportTemplatesController : public ListController<ReportTemplate>
{
public:
    using ListController::ListController;

    void reload();
    QCoro::Task<ReportTemplate> createTemplate(ReportTemplateFormData data);
    QCoro::Task<> updateTemplate(QString id, ReportTemplateFormData data);
    QCoro::Task<> deleteTemplate(QString id);
    // The activated template replaces its entry; every other flagged entry loses its flag.
    QCoro::Task<> setDefaultTemplate(QString id);

private:
    void record(const QString &action, const QString &id, const QString &description);
};

// Auto-disposed; rebuilt when the session (mode, owner, signed-in user) changes.
extern const Provider<ReportTemplatesController> reportTemplatesControllerProvider;

// The active template as the report documents ask for it: the first flagged template of the
// templates list, loading the list first when none is loaded; none when there is no flagged
// template.
class ActiveReportTemplate
{
public:
    explicit ActiveReportTemplate(AppContainer &container);

    // The answer of the list loaded last, without loading.
    std::optional<ReportTemplate> current() const;
    // Waits for the list (loading it again when its last load failed). A list that cannot be
    // loaded fails with its ReportTemplateFailure: a document is never printed without the
    // settings the lab chose for it.
    QCoro::Task<std::optional<ReportTemplate>> get();

private:
    ProviderWatch<ReportTemplatesController> m_templates;
};

// Auto-disposed: holds the templates list while a report uses it.
extern const Provider<ActiveReportTemplate> activeReportTemplateProvider;

} // namespace quorvel
