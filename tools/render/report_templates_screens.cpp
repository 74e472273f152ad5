// The report templates page (several templates with one active, empty, failed, narrow, a card
// busy) and its form dialog (new, editing, field errors, a failed save) and delete confirmation.

#include "render_registry.h"

#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/navigator.h"
#include "core/widgets/primary_button.h"
#include "features/report_templates/presentation/report_template_form_dialog.h"
#include "features/report_templates/presentation/report_templates_providers.h"
#include "features/report_templates/presentation/report_templates_screen.h"

#include <QCoreApplication>

namespace quorvel::render {
namespace {

ReportTemplate sample(const QString &id, const QString &name, bool active, std::optional<QString> footer,
    bool signature, std::optional<QString> accent)
{
    ReportTemplate t;
    t.id = id;
    t.name = name;
    t.isDefault = active;
    t.footerText = std::move(footer);
    t.disclaimerText = QStringLiteral("Results relate only to the sample tested.");
    t.showSignatureArea = signature;
    t.accentColorHex = std::move(accent);
    t.createdAt = QDateTime(QDate(2025, 1, 5), QTime(9, 0), Qt::UTC);
    t.updatedAt = t.createdAt;
    return t;
}

QList<ReportTemplate> sampleTemplates()
{
    ReportTemplate weekend = sample(QStringLiteral("t1"), QStringLiteral("Weekend Clinic"), false,
        QStringLiteral("Open Saturdays 8 AM – 2 PM"), true, QStringLiteral("#12B76A"));
    weekend.disclaimerText = QStringLiteral("Results relate only to the sample tested. Weekend samples are processed "
                                            "on Monday morning; critical values are phoned to the referring doctor.");
    weekend.showTestPrice = false;
    ReportTemplate camp = sample(QStringLiteral("t3"), QStringLiteral("Corporate Health Camp"), false,
        QStringLiteral("Camp reports are reviewed by the chief pathologist."), false, QStringLiteral("#7a5af8"));
    camp.showTestPrice = true;
    return {
        weekend,
        sample(QStringLiteral("t2"), QStringLiteral("Default"), true, std::nullopt, true, QStringLiteral("#1E6BF1")),
        camp,
        sample(
            QStringLiteral("t4"), QStringLiteral("Print-safe (no colour)"), false, std::nullopt, false, std::nullopt),
    };
}

// Templates in memory; loads and saves can be made to fail or to wait for ever.
class SampleTemplates : public ReportTemplateRepository
{
public:
    QCoro::Task<QList<ReportTemplate>> getTemplates() override
    {
        if (failLoad)
            throw ReportTemplateFailure(report_template_failure::kLoad);
        const QList<ReportTemplate> answer = stored;
        co_return answer;
    }
    QCoro::Task<ReportTemplate> createTemplate(ReportTemplateFormData data) override
    {
        co_return sample(
            QStringLiteral("new"), data.name, false, data.footerText, data.showSignatureArea, data.accentColorHex);
    }
    QCoro::Task<ReportTemplate> updateTemplate(QString, ReportTemplateFormData) override
    {
        if (holdSave) {
            QCoro::Task<> never = waitForever();
            co_await std::move(never);
        }
        if (failSave)
            throw ReportTemplateFailure(report_template_failure::kUpdate);
        co_return stored.first();
    }
    QCoro::Task<> deleteTemplate(QString) override
    {
        // Stays busy, for the picture of a card at work.
        QCoro::Task<> never = waitForever();
        co_await std::move(never);
    }
    QCoro::Task<ReportTemplate> setDefaultTemplate(QString) override { co_return stored.first(); }

    QList<ReportTemplate> stored = sampleTemplates();
    bool failLoad = false;
    bool failSave = false;
    bool holdSave = false;

private:
    static QCoro::Task<> waitForever()
    {
        Completion<void> never;
        co_await never;
    }
};

std::shared_ptr<SampleTemplates> useSamples(RenderContext &ctx)
{
    auto samples = std::make_shared<SampleTemplates>();
    ctx.container.overrideWithValue<ReportTemplateRepository>(reportTemplateRepositoryProvider, samples);
    return samples;
}

// The page as the sidebar opens it: pushed over another screen, so its app bar has a way back.
ReportTemplatesScreen *templatesScreen(RenderContext &ctx)
{
    ctx.setScreen(new QWidget);
    auto *screen = new ReportTemplatesScreen(ctx.container);
    ctx.navigator.push(screen, RouteOptions {RouteKind::Page, Transition::none()});
    return screen;
}

ReportTemplateFormDialog *openForm(RenderContext &ctx, std::optional<ReportTemplate> editing)
{
    auto *dialog = new ReportTemplateFormDialog(ctx.container, std::move(editing));
    RouteOptions options;
    options.kind = RouteKind::Dialog;
    options.transition = Transition::none();
    ctx.navigator.push(dialog, options);
    return dialog;
}

} // namespace

QUORVEL_RENDERABLE("report_templates.list", "the report templates page: four templates, the second one active",
    QSize(1280, 800), [](RenderContext &ctx) {
        useSamples(ctx);
        templatesScreen(ctx);
    });

QUORVEL_RENDERABLE(
    "report_templates.narrow", "the report templates page at 420 wide", QSize(420, 900), [](RenderContext &ctx) {
        useSamples(ctx);
        templatesScreen(ctx);
    });

QUORVEL_RENDERABLE(
    "report_templates.empty", "the report templates page with no templates", QSize(1280, 800), [](RenderContext &ctx) {
        useSamples(ctx)->stored.clear();
        templatesScreen(ctx);
    });

QUORVEL_RENDERABLE("report_templates.error", "the report templates page after a failed load", QSize(1280, 800),
    [](RenderContext &ctx) {
        useSamples(ctx)->failLoad = true;
        templatesScreen(ctx);
    });

QUORVEL_RENDERABLE("report_templates.card_busy", "the report templates page while the last card's delete runs",
    QSize(1280, 800), [](RenderContext &ctx) {
        useSamples(ctx);
        QPointer<ReportTemplatesScreen> screen = templatesScreen(ctx);
        ctx.afterShow.push_back([screen] {
            PreAnsweredDialogs confirm({QVariant(true)});
            if (TemplateCard *card = screen ? screen->cardFor(QStringLiteral("t4")) : nullptr)
                card->deleteButton()->click();
        });
    });

QUORVEL_RENDERABLE("report_templates.delete_confirm", "the delete confirmation of a template", QSize(1280, 800),
    [](RenderContext &ctx) {
        useSamples(ctx);
        QPointer<ReportTemplatesScreen> screen = templatesScreen(ctx);
        ctx.afterShow.push_back([screen] {
            if (TemplateCard *card = screen ? screen->cardFor(QStringLiteral("t1")) : nullptr)
                card->deleteButton()->click();
        });
    });

QUORVEL_RENDERABLE(
    "report_templates.form_new", "the form dialog creating a template", QSize(1280, 900), [](RenderContext &ctx) {
        useSamples(ctx);
        templatesScreen(ctx);
        ctx.afterShow.push_back([&ctx] { openForm(ctx, std::nullopt); });
    });

QUORVEL_RENDERABLE("report_templates.form_edit",
    "the form dialog editing \"Corporate Health Camp\": prices always shown, no signature area", QSize(1280, 900),
    [](RenderContext &ctx) {
        useSamples(ctx);
        templatesScreen(ctx);
        ctx.afterShow.push_back([&ctx] { openForm(ctx, sampleTemplates().at(2)); });
    });

QUORVEL_RENDERABLE("report_templates.form_errors", "the form dialog saved with a blank name and a 5-digit accent",
    QSize(1280, 900), [](RenderContext &ctx) {
        useSamples(ctx);
        templatesScreen(ctx);
        ctx.afterShow.push_back([&ctx] {
            ReportTemplateFormDialog *dialog = openForm(ctx, std::nullopt);
            dialog->nameField()->setText(QStringLiteral("   "));
            dialog->accentField()->setText(QStringLiteral("#12B76"));
            dialog->saveButton()->click();
        });
    });

QUORVEL_RENDERABLE("report_templates.form_save_failed", "the form dialog after a failed save", QSize(1280, 900),
    [](RenderContext &ctx) {
        useSamples(ctx)->failSave = true;
        templatesScreen(ctx);
        ctx.afterShow.push_back([&ctx] {
            ReportTemplateFormDialog *dialog = openForm(ctx, sampleTemplates().first());
            dialog->saveButton()->click();
        });
    });

QUORVEL_RENDERABLE(
    "report_templates.form_saving", "the form dialog while its save runs", QSize(1280, 900), [](RenderContext &ctx) {
        useSamples(ctx)->holdSave = true;
        templatesScreen(ctx);
        ctx.afterShow.push_back([&ctx] {
            ReportTemplateFormDialog *dialog = openForm(ctx, sampleTemplates().first());
            dialog->saveButton()->click();
        });
    });

QUORVEL_RENDERABLE("report_templates.form_narrow", "the form dialog editing, in a short narrow window", QSize(420, 700),
    [](RenderContext &ctx) {
        useSamples(ctx);
        templatesScreen(ctx);
        ctx.afterShow.push_back([&ctx] { openForm(ctx, sampleTemplates().first()); });
    });

} // namespace quorvel::render
