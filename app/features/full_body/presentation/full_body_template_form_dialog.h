#pragma once

#include "core/di/app_container.h"
#include "core/widgets/dialogs.h"
#include "features/full_body/domain/full_body_template.h"

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class AppIconButton;
class AppTextField;
class FullBodyTemplatesController;
class InlineErrorBanner;
class PrimaryButton;
class TestsMultiSelectField;

// Creates a Full Body Test, or edits one: its name and its tests, in the order chosen. Saving
// goes through the bundles' controller; the dialog closes with true once saved and stays open
// with the entries and a red banner when the save fails or no test is chosen.
class FullBodyTemplateFormDialog : public DialogCard
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 480;
    static constexpr int kMaxHeight = 640;
    static inline const QString kNoTests = QStringLiteral("Select at least one test for this Full Body Test.");

    FullBodyTemplateFormDialog(
        AppContainer &container, std::optional<FullBodyTemplate> existing, QWidget *parent = nullptr);

    bool isEditing() const { return m_existing.has_value(); }
    bool isSaving() const { return m_saving; }
    QStringList selectedTests() const { return m_selectedTests; }
    void setSelectedTests(const QStringList &names);
    std::optional<QString> errorMessage() const;

    QCoro::Task<> handleSave();

    AppTextField *nameField() const { return m_name; }
    TestsMultiSelectField *testsField() const { return m_tests; }
    PrimaryButton *saveButton() const { return m_save; }
    AppIconButton *closeButton() const { return m_close; }
    InlineErrorBanner *errorBanner() const { return m_banner; }

    int heightForWidth(int width) const override;

private:
    void setSaving(bool saving);

    std::optional<FullBodyTemplate> m_existing;
    // Keeps the list's controller while the form is open.
    ProviderWatch<FullBodyTemplatesController> m_controller;
    QStringList m_selectedTests;
    AppIconButton *m_close;
    InlineErrorBanner *m_banner;
    AppTextField *m_name;
    TestsMultiSelectField *m_tests;
    PrimaryButton *m_save;
    bool m_saving = false;
};

// Opens the form over `context`'s screen: a new bundle without `existing`, editing with it. True
// once saved; false from the close button; none when dismissed.
QCoro::Task<std::optional<bool>> showFullBodyTemplateFormDialog(
    AppContainer &container, QWidget *context, std::optional<FullBodyTemplate> existing = std::nullopt);

} // namespace quorvel
