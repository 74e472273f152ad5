#pragma once

#include "core/di/app_container.h"
#include "core/widgets/dialogs.h"
#include "features/report_templates/presentation/report_template_form.h"

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quorvel {

class AppDropdown;
class AppIconButton;
class AppSwitch;
class AppTextArea;
class AppTextField;
class PrimaryButton;
class ReportTemplatesController;

// Creates a report template, or edits the one given. A successful save closes it with true; a
// failed one keeps the entries and shows the failure above the save button.
class ReportTemplateFormDialog : public DialogCard
{
    Q_OBJECT
public:
    static const QString kSaveFailed;

    ReportTemplateFormDialog(
        AppContainer &container, std::optional<ReportTemplate> editing = std::nullopt, QWidget *parent = nullptr);
    ~ReportTemplateFormDialog() override;

    bool isEditing() const { return m_editing.has_value(); }
    bool isSaving() const { return m_saving; }
    QString title() const;
    QString errorLine() const;
    ReportTemplateFormValues values() const;

    // "Save Template": validates, then creates or updates through the templates controller.
    QCoro::Task<> handleSave();

    AppTextField *nameField() const { return m_name; }
    AppTextArea *footerField() const { return m_footer; }
    AppTextArea *disclaimerField() const { return m_disclaimer; }
    AppTextField *accentField() const { return m_accent; }
    AppDropdown *testPriceField() const { return m_testPrice; }
    AppSwitch *signatureSwitch() const { return m_signature; }
    PrimaryButton *saveButton() const { return m_save; }
    AppIconButton *closeButton() const { return m_close; }

private:
    void setSaving(bool saving);
    void setErrorLine(const QString &message);
    void fill(const ReportTemplateFormValues &values);

    std::optional<ReportTemplate> m_editing;
    ProviderWatch<ReportTemplatesController> m_templates;
    QLabel *m_title;
    AppIconButton *m_close;
    AppTextField *m_name;
    AppTextArea *m_footer;
    AppTextArea *m_disclaimer;
    AppTextField *m_accent;
    AppDropdown *m_testPrice;
    AppSwitch *m_signature;
    QLabel *m_error;
    PrimaryButton *m_save;
    bool m_saving = false;
};

// Opens the form over `context`'s screen: true after a successful save, nothing when it was
// closed any other way.
QCoro::Task<std::optional<bool>> showReportTemplateFormDialog(
    AppContainer &container, QWidget *context, std::optional<ReportTemplate> editing = std::nullopt);

} // namespace quorvel
