#include "features/report_templates/presentation/report_template_form_dialog.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/report_templates/presentation/report_templates_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kDialogWidth = 520;
constexpr int kFieldGap = 16;
const QString kInheritHint = QStringLiteral("Leave blank to inherit Report Settings");

// The framed row of the signature-area switch.
QWidget *signatureBox(AppSwitch *toggle, QWidget *parent)
{
    auto *box = new RoundedBox(AppTheme::lightFill, AppTheme::border, 12, parent);
    box->setObjectName(QStringLiteral("signatureBox"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(QStringLiteral("Show Signature Area"), AppTextStyles::body().withWeight(600), box));
    texts->addWidget(makeLabel(QStringLiteral("Doctor/technician signature or stamp block in the report footer."),
        AppTextStyles::caption(), box, true));
    row->addLayout(texts, 1);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    return box;
}
} // namespace

const QString ReportTemplateFormDialog::kSaveFailed = QStringLiteral("Unable to save this template. Please try again.");

ReportTemplateFormDialog::ReportTemplateFormDialog(
    AppContainer &container, std::optional<ReportTemplate> editing, QWidget *parent)
    : DialogCard(kDialogWidth, parent)
    , m_editing(std::move(editing))
    , m_templates(container, reportTemplatesControllerProvider)
{
    setObjectName(QStringLiteral("ReportTemplateFormDialog"));

    // Closing stays possible while a save runs; the save still reaches the list.
    const FormTitleRow titleRow = addFormTitleRow(this, body(),
        isEditing() ? QStringLiteral("Edit Report Template") : QStringLiteral("Create Report Template"),
        [this] { close(std::nullopt); });
    // A long title wraps, under a plain cross at the top of the row.
    m_title = titleRow.title;
    m_title->setWordWrap(true);
    m_close = titleRow.close;
    m_close->setIconName(QStringLiteral("close"));
    titleRow.row->setAlignment(m_close, Qt::AlignTop);
    body()->addSpacing(20);

    m_name = new AppTextField(QStringLiteral("Template Name *"), this);
    m_name->setHint(QStringLiteral("e.g. Default, Weekend Clinic"));
    m_name->setTextInputAction(InputAction::Next);
    m_name->setValidator(validateTemplateName);
    body()->addWidget(m_name);
    body()->addSpacing(kFieldGap);

    m_footer = new AppTextArea(QStringLiteral("Footer Text"), 2, this);
    m_footer->setHint(kInheritHint);
    body()->addWidget(m_footer);
    body()->addSpacing(kFieldGap);

    m_disclaimer = new AppTextArea(QStringLiteral("Disclaimer"), 3, this);
    m_disclaimer->setHint(kInheritHint);
    body()->addWidget(m_disclaimer);
    body()->addSpacing(kFieldGap);

    m_accent = new AppTextField(QStringLiteral("Accent Color"), this);
    m_accent->setHint(QStringLiteral("#1E6BF1 (leave blank for Quorvel default)"));
    m_accent->setPrefixIcon(QStringLiteral("palette_outlined"));
    m_accent->setTextInputAction(InputAction::Next);
    m_accent->setValidator(validateAccentColor);
    body()->addWidget(m_accent);
    body()->addSpacing(kFieldGap);

    m_testPrice = new AppDropdown(QStringLiteral("Test Price"), this);
    for (ShowTestPriceChoice choice : kShowTestPriceChoices)
        m_testPrice->addItem(showTestPriceChoiceLabel(choice), int(choice));
    body()->addWidget(m_testPrice);
    body()->addSpacing(kFieldGap);

    m_signature = new AppSwitch(true, this);
    m_signature->setObjectName(QStringLiteral("showSignatureArea"));
    body()->addWidget(signatureBox(m_signature, this));

    m_error = makeLabel(QString(), AppTextStyles::errorText().withSize(13), this, true);
    m_error->setObjectName(QStringLiteral("errorLine"));
    m_error->setContentsMargins(0, 0, 0, 12);
    m_error->hide();
    footer()->addWidget(m_error);
    m_save = new PrimaryButton(
        QStringLiteral("Save Template"),
        [this] { fireAndForget(handleSave(), QStringLiteral("ReportTemplateFormDialog: save")); }, this);
    footer()->addWidget(m_save);

    fill(formValuesFor(m_editing));
}

ReportTemplateFormDialog::~ReportTemplateFormDialog() = default;

void ReportTemplateFormDialog::fill(const ReportTemplateFormValues &values)
{
    m_name->setText(values.name);
    m_footer->setText(values.footerText);
    m_disclaimer->setText(values.disclaimerText);
    m_accent->setText(values.accentColor);
    m_testPrice->setCurrentIndex(int(values.showTestPrice));
    m_signature->setOn(values.showSignatureArea);
}

QString ReportTemplateFormDialog::title() const
{
    return m_title->text();
}

QString ReportTemplateFormDialog::errorLine() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

ReportTemplateFormValues ReportTemplateFormDialog::values() const
{
    ReportTemplateFormValues values;
    values.name = m_name->text();
    values.footerText = m_footer->text();
    values.disclaimerText = m_disclaimer->text();
    values.accentColor = m_accent->text();
    values.showTestPrice = ShowTestPriceChoice(m_testPrice->currentData().toInt());
    values.showSignatureArea = m_signature->isOn();
    return values;
}

void ReportTemplateFormDialog::setSaving(bool saving)
{
    m_saving = saving;
    for (QWidget *input :
        std::initializer_list<QWidget *> {m_name, m_footer, m_disclaimer, m_accent, m_testPrice, m_signature})
        input->setEnabled(!saving);
    m_save->setLoading(saving);
}

void ReportTemplateFormDialog::setErrorLine(const QString &message)
{
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

QCoro::Task<> ReportTemplateFormDialog::handleSave()
{
    if (m_saving)
        co_return;
    // Both run, so every invalid field shows its message.
    const bool nameValid = m_name->validate();
    const bool accentValid = m_accent->validate();
    if (!nameValid || !accentValid)
        co_return;

    setSaving(true);
    setErrorLine(QString());
    const ReportTemplateFormData data = buildReportTemplateFormData(values());
    const std::optional<QString> editingId = m_editing ? std::optional<QString>(m_editing->id) : std::nullopt;
    // Held by this task: a save outlives a dialog closed meanwhile and still reaches the list.
    std::shared_ptr<ReportTemplatesController> controller = m_templates.get();
    QPointer<ReportTemplateFormDialog> self(this);
    std::exception_ptr failure;
    try {
        if (editingId) {
            QCoro::Task<> updating = controller->updateTemplate(*editingId, data);
            co_await std::move(updating);
        } else {
            QCoro::Task<ReportTemplate> creating = controller->createTemplate(data);
            co_await std::move(creating);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setSaving(false);
        setErrorLine(failureMessageOr<ReportTemplateFailure>(failure, kSaveFailed));
        co_return;
    }
    close(QVariant(true));
}

QCoro::Task<std::optional<bool>> showReportTemplateFormDialog(
    AppContainer &container, QWidget *context, std::optional<ReportTemplate> editing)
{
    DialogOptions options;
    options.name = QStringLiteral("ReportTemplateFormDialog");
    auto *dialog = new ReportTemplateFormDialog(container, std::move(editing));
    const RouteResult result = co_await showAppDialog(context, dialog, options);
    if (result && result->canConvert<bool>() && result->toBool())
        co_return true;
    co_return std::nullopt;
}

} // namespace quorvel
