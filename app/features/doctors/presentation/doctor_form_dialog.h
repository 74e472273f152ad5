#pragma once

#include "core/di/app_container.h"
#include "features/doctors/presentation/doctors_providers.h"
#include "features/staff/presentation/staff_form_dialog.h"

namespace quorvel {

// Adds a doctor, or edits one: name, clinic, phone, designation, qualifications and the
// signature. Saving goes through the doctors controller.
class DoctorFormDialog : public StaffFormDialog
{
public:
    static constexpr int kMaxHeight = 680;

    DoctorFormDialog(AppContainer &container, std::optional<Doctor> existingDoctor, QWidget *parent = nullptr);

    // Empty (after trimming) is accepted; otherwise a mobile number.
    static std::optional<QString> validatePhone(const QString &text);

    bool isEditing() const { return m_existing.has_value(); }
    DoctorFormData formData() const;

    AppTextField *nameField() const { return m_name; }
    AppTextField *clinicField() const { return m_clinic; }
    AppTextField *phoneField() const { return m_phone; }
    AppTextField *designationField() const { return m_designation; }
    AppTextField *qualificationsField() const { return m_qualifications; }

protected:
    QCoro::Task<> submit() override;
    QString failureText(std::exception_ptr failure) const override;

private:
    std::optional<Doctor> m_existing;
    // Keeps the list's controller while the form is open.
    ProviderWatch<DoctorsController> m_controller;
    AppTextField *m_name;
    AppTextField *m_clinic;
    AppTextField *m_phone;
    AppTextField *m_designation;
    AppTextField *m_qualifications;
};

// Opens the doctor form over `context`'s screen: adding without a doctor, editing with one. True
// once saved; false from the close button; none when dismissed.
QCoro::Task<std::optional<bool>> showDoctorFormDialog(
    AppContainer &container, QWidget *context, std::optional<Doctor> existingDoctor = std::nullopt);

} // namespace quorvel
