#pragma once

#include "core/di/app_container.h"
#include "features/staff/presentation/staff_form_dialog.h"
#include "features/technicians/presentation/technicians_providers.h"

namespace quorvel {

// Adds a technician, or edits one: name, phone, email, designation and the signature. Saving
// goes through the technicians controller.
class TechnicianFormDialog : public StaffFormDialog
{
public:
    static constexpr int kMaxHeight = 720;

    TechnicianFormDialog(
        AppContainer &container, std::optional<Technician> existingTechnician, QWidget *parent = nullptr);

    // Required, then a mobile number.
    static std::optional<QString> validatePhone(const QString &text);
    // Empty (after trimming) is accepted; otherwise an e-mail address.
    static std::optional<QString> validateEmail(const QString &text);

    bool isEditing() const { return m_existing.has_value(); }
    TechnicianFormData formData() const;

    AppTextField *nameField() const { return m_name; }
    AppTextField *phoneField() const { return m_phone; }
    AppTextField *emailField() const { return m_email; }
    AppTextField *designationField() const { return m_designation; }

protected:
    QCoro::Task<> submit() override;
    QString failureText(std::exception_ptr failure) const override;

private:
    std::optional<Technician> m_existing;
    // Keeps the list's controller while the form is open.
    ProviderWatch<TechniciansController> m_controller;
    AppTextField *m_name;
    AppTextField *m_phone;
    AppTextField *m_email;
    AppTextField *m_designation;
};

// Opens the technician form over `context`'s screen: adding without a technician, editing with
// one. True once saved; false from the close button; none when dismissed.
QCoro::Task<std::optional<bool>> showTechnicianFormDialog(
    AppContainer &container, QWidget *context, std::optional<Technician> existingTechnician = std::nullopt);

} // namespace quorvel
