#include "features/full_body/presentation/full_body_template_form_dialog.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/validators.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/full_body/presentation/full_body_providers.h"
#include "features/full_body/presentation/tests_multi_select_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kSaveFailed = QStringLiteral("Unable to save this Full Body Test. Please try again.");

} // namespace

FullBodyTemplateFormDialog::FullBodyTemplateFormDialog(
    AppContainer &container, std::optional<FullBodyTemplate> existing, QWidget *parent)
    : DialogCard(kMaxWidth, parent)
    , m_existing(std::move(existing))
    , m_controller(container, fullBodyTemplatesControllerProvider)
{
    setObjectName(isEditing() ? QStringLiteral("Edit Full Body Test") : QStringLiteral("New Full Body Test"));
    setMaximumWidth(kMaxWidth);

    m_close = addFormTitleRow(this, body(), objectName(), [this] { close(QVariant(false)); }).close;
    body()->addSpacing(16);

    m_banner = new InlineErrorBanner(this, 16);
    body()->addWidget(m_banner);

    m_name = new AppTextField(QStringLiteral("Full Body Test Name *"), this);
    m_name->setHint(QStringLiteral("e.g. Full Body Checkup, Executive Health Package"));
    m_name->setPrefixIcon(QStringLiteral("badge_outlined"));
    m_name->setTextInputAction(InputAction::Next);
    m_name->setValidator([](const QString &text) { return Validators::name(text, QStringLiteral("Name")); });
    body()->addWidget(m_name);
    body()->addSpacing(16);

    m_tests = new TestsMultiSelectField(
        container, [this](const QStringList &names) { m_selectedTests = names; }, this);
    body()->addWidget(m_tests);
    body()->addSpacing(8);
    body()->addWidget(
        makeLabel(QStringLiteral("Every test selected here keeps its own parameters, units, and reference "
                                 "ranges exactly as configured on the Tests page — nothing is duplicated."),
            AppTextStyles::caption(), this, true));
    body()->addSpacing(24);

    m_save = new PrimaryButton(
        isEditing() ? QStringLiteral("Save Changes") : QStringLiteral("Save Full Body Test"),
        [this] { fireAndForget(handleSave(), QStringLiteral("FullBodyTemplateFormDialog: save")); }, this);
    m_save->setObjectName(QStringLiteral("save"));
    body()->addWidget(m_save);

    if (m_existing) {
        m_name->setText(m_existing->name);
        setSelectedTests(m_existing->testNames);
    }
}

int FullBodyTemplateFormDialog::heightForWidth(int width) const
{
    return qMin(DialogCard::heightForWidth(width), kMaxHeight);
}

void FullBodyTemplateFormDialog::setSelectedTests(const QStringList &names)
{
    m_selectedTests = names;
    m_tests->setSelected(names);
}

std::optional<QString> FullBodyTemplateFormDialog::errorMessage() const
{
    return m_banner->message();
}

void FullBodyTemplateFormDialog::setSaving(bool saving)
{
    m_saving = saving;
    for (QWidget *w :
        {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_tests), static_cast<QWidget *>(m_close)})
        w->setEnabled(!saving);
    m_save->setLoading(saving);
}

QCoro::Task<> FullBodyTemplateFormDialog::handleSave()
{
    if (m_saving)
        co_return;
    const bool nameValid = m_name->validate();
    const bool noTests = m_selectedTests.isEmpty();
    // Both messages may show at once: the field's and the banner's.
    m_banner->setMessage(noTests ? std::optional<QString>(kNoTests) : std::nullopt);
    if (!nameValid || noTests)
        co_return;

    QPointer<FullBodyTemplateFormDialog> self(this);
    setSaving(true);
    const FullBodyTemplateFormData data {m_name->text().trimmed(), m_selectedTests};
    std::shared_ptr<FullBodyTemplatesController> controller = m_controller.get();
    std::exception_ptr failure;
    try {
        if (m_existing) {
            QCoro::Task<> updating = controller->updateTemplate(m_existing->id, data);
            co_await std::move(updating);
        } else {
            QCoro::Task<> creating = controller->createTemplate(data);
            co_await std::move(creating);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        self->close(QVariant(true));
        co_return;
    }
    self->setSaving(false);
    self->m_banner->setMessage(failureMessageOr<FullBodyTemplateFailure>(failure, kSaveFailed));
}

QCoro::Task<std::optional<bool>> showFullBodyTemplateFormDialog(
    AppContainer &container, QWidget *context, std::optional<FullBodyTemplate> existing)
{
    return showFormDialog(context, new FullBodyTemplateFormDialog(container, std::move(existing)));
}

} // namespace quorvel
