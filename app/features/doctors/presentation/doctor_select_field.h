#pragma once

#include "core/di/app_container.h"
#include "features/doctors/presentation/doctors_providers.h"
#include "features/staff/presentation/staff_picker_sheet.h"

// moc cannot parse the coroutine headers; it needs nothing from them.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

namespace quorvel {

// Lists the lab's doctors under a search box; a tap picks one. A name that no doctor has is
// offered as a new doctor, stored at once by that name alone, and picked. Closes with the doctor,
// or nothing when dismissed.
class DoctorPickerSheet : public StaffRegistryPicker<DoctorsController>
{
public:
    static inline const QString kTitle = QStringLiteral("Select Doctor");
    static inline const QString kLoadFailed = QStringLiteral("Unable to load doctors right now.");
    static inline const QString kAddFailed = QStringLiteral("Unable to add this doctor. Please try again.");

    explicit DoctorPickerSheet(AppContainer &container, QWidget *parent = nullptr);

    bool isAdding() const { return addRowBusy(); }
    std::optional<QString> addError() const { return m_addError->message(); }

    // Stores a doctor named `text` (trimmed; nothing for blank text) and closes with it while the
    // sheet is still open. A failure keeps the sheet open and says why under the search box.
    QCoro::Task<> handleAddDoctor(QString text);

protected:
    void addRowTapped(const QString &trimmedQuery) override;

private:
    SlidingErrorLine *m_addError;
};

// The "Doctor" field of a form: the chosen doctor's name, or "Search & select a doctor".
class DoctorSelectField : public StaffRecordSelectField<DoctorPickerSheet>
{
public:
    static inline const QString kPlaceholder = QStringLiteral("Search & select a doctor");

    DoctorSelectField(AppContainer &container, OnChange onChange, QWidget *parent = nullptr);
};

} // namespace quorvel
