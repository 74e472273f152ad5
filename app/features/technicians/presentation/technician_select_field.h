#pragma once

#include "core/di/app_container.h"
#include "core/widgets/app_text_field.h"
#include "features/staff/presentation/staff_picker_sheet.h"
#include "features/technicians/presentation/technicians_providers.h"

// moc cannot parse the coroutine headers; it needs nothing from them.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

namespace quorvel {

class AppButton;
class InlineErrorBanner;
class PrimaryButton;

// The small labelled input of the technician picker's add form: the label in small bold text
// over the input.
class CompactField : public AppTextField
{
public:
    CompactField(const QString &label, InputKind keyboard, Validator validator, QWidget *parent = nullptr);
};

// Lists the lab's technicians (each with the phone under the name) under a search box; a tap
// picks one. A name that no technician has opens a small form, filled with that name, that asks
// for the name and a phone number and stores the technician. Closes with the technician, or
// nothing when dismissed.
class TechnicianPickerSheet : public StaffRegistryPicker<TechniciansController>
{
public:
    static inline const QString kTitle = QStringLiteral("Select Technician");
    static inline const QString kAddTitle = QStringLiteral("Add Technician");
    static inline const QString kLoadFailed = QStringLiteral("Unable to load technicians right now.");
    static inline const QString kAddFailed = QStringLiteral("Unable to add this technician. Please try again.");

    explicit TechnicianPickerSheet(AppContainer &container, QWidget *parent = nullptr);

    bool isAddingNew() const { return m_addingNew; }
    bool isSaving() const { return m_saving; }
    std::optional<QString> errorMessage() const;

    // The add form with `name` in its name field and an empty phone; the search stays as it is.
    void startAddingNew(const QString &name);
    void cancelAddingNew();
    // Validates the form, stores the technician and closes with it while the sheet is still open.
    // A failure keeps the form with its values and says why above them.
    QCoro::Task<> handleSaveNewTechnician();

    CompactField *nameField() const { return m_name; }
    CompactField *phoneField() const { return m_phone; }
    AppButton *cancelButton() const { return m_cancel; }
    PrimaryButton *saveButton() const { return m_save; }

protected:
    void addRowTapped(const QString &trimmedQuery) override;

private:
    QWidget *buildAddForm();
    void setSaving(bool saving);

    bool m_addingNew = false;
    bool m_saving = false;
    InlineErrorBanner *m_error = nullptr;
    CompactField *m_name = nullptr;
    CompactField *m_phone = nullptr;
    AppButton *m_cancel = nullptr;
    PrimaryButton *m_save = nullptr;
};

// The "Technician" field of a form: the chosen technician's name, or "Search & select a
// technician".
class TechnicianSelectField : public StaffRecordSelectField<TechnicianPickerSheet>
{
public:
    static inline const QString kPlaceholder = QStringLiteral("Search & select a technician");

    TechnicianSelectField(AppContainer &container, OnChange onChange, QWidget *parent = nullptr);
};

} // namespace quorvel
