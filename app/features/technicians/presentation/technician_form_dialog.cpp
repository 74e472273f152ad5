#include "features/technicians/presentation/technician_form_dialog.h"

#include "core/utils/validators.h"
#include "core/widgets/app_text_field.h"

namespace quorvel {

std::optional<QString> TechnicianFormDialog::validatePhone(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Phone number is required");
    return Validators::mobile(text);
}

std::optional<QString> TechnicianFormDialog::validateEmail(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return Validators::email(text);
}

TechnicianFormDialog::TechnicianFormDialog(
    AppContainer &container, std::optional<Technician> existingTechnician, QWidget *parent)
    : StaffFormDialog(
        existingTechnician ? QStringLiteral("Edit Technician") : QStringLiteral("Add Technician"), kMaxHeight, parent)
    , m_existing(std::move(existingTechnician))
    , m_controller(container, techniciansControllerProvider)
{
    m_name
        = addField(QStringLiteral("Full Name *"), QStringLiteral("e.g. Ahmed Raza"), QStringLiteral("person_outline"));
    m_name->setValidator([](const QString &text) { return Validators::name(text, QStringLiteral("Technician name")); });
    m_phone = addField(
        QStringLiteral("Phone Number *"), QStringLiteral("e.g. 0300-1234567"), QStringLiteral("phone_outlined"));
    m_phone->setKeyboardType(InputKind::Phone);
    m_phone->setValidator(&validatePhone);
    m_email = addField(QStringLiteral("Email"), QStringLiteral("Optional"), QStringLiteral("email_outlined"));
    m_email->setKeyboardType(InputKind::Email);
    m_email->setValidator(&validateEmail);
    m_designation = addField(QStringLiteral("Designation"), QStringLiteral("e.g. Lab Technician (Optional)"),
        QStringLiteral("badge_outlined"));
    finishForm(QStringLiteral("Shown next to this technician's name on the report."),
        m_existing && m_existing->signaturePath.has_value(),
        isEditing() ? QStringLiteral("Save Changes") : QStringLiteral("Save Technician"));

    if (m_existing) {
        m_name->setText(m_existing->name);
        m_phone->setText(m_existing->phoneNumber.value_or(QString()));
        m_email->setText(m_existing->email.value_or(QString()));
        m_designation->setText(m_existing->designation.value_or(QString()));
    }
}

TechnicianFormData TechnicianFormDialog::formData() const
{
    TechnicianFormData data;
    data.name = m_name->text().trimmed();
    data.phoneNumber = m_phone->text().trimmed();
    data.email = optionalText(m_email->text());
    data.designation = optionalText(m_designation->text());
    data.signatureBytes = pickedSignature();
    data.removeSignature = removesSignature();
    return data;
}

QCoro::Task<> TechnicianFormDialog::submit()
{
    std::shared_ptr<TechniciansController> controller = m_controller.get();
    TechnicianFormData data = formData();
    if (m_existing) {
        QCoro::Task<> updating = controller->updateTechnician(m_existing->id, std::move(data));
        co_await std::move(updating);
    } else {
        QCoro::Task<Technician> adding = controller->addTechnician(std::move(data));
        co_await std::move(adding);
    }
}

QString TechnicianFormDialog::failureText(std::exception_ptr failure) const
{
    return failureMessageOr<TechnicianFailure>(
        failure, QStringLiteral("Unable to save this technician. Please try again."));
}

QCoro::Task<std::optional<bool>> showTechnicianFormDialog(
    AppContainer &container, QWidget *context, std::optional<Technician> existingTechnician)
{
    return showStaffFormDialog(context, new TechnicianFormDialog(container, std::move(existingTechnician)));
}

} // namespace quorvel
