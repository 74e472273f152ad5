#include "features/doctors/presentation/doctor_form_dialog.h"

#include "core/utils/validators.h"
#include "core/widgets/app_text_field.h"

namespace quorvel {

std::optional<QString> DoctorFormDialog::validatePhone(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return Validators::mobile(text);
}

DoctorFormDialog::DoctorFormDialog(AppContainer &container, std::optional<Doctor> existingDoctor, QWidget *parent)
    : StaffFormDialog(existingDoctor ? QStringLiteral("Edit Doctor") : QStringLiteral("Add Doctor"), kMaxHeight, parent)
    , m_existing(std::move(existingDoctor))
    , m_controller(container, doctorsControllerProvider)
{
    const QString optional = QStringLiteral("Optional");
    m_name = addField(QStringLiteral("Doctor Name *"), QStringLiteral("e.g. Dr. Sara Malik"),
        QStringLiteral("medical_services_outlined"));
    m_name->setValidator([](const QString &text) { return Validators::name(text, QStringLiteral("Doctor name")); });
    m_clinic = addField(QStringLiteral("Clinic/Hospital Name"), optional, QStringLiteral("local_hospital_outlined"));
    m_phone = addField(QStringLiteral("Phone Number"), optional, QStringLiteral("phone_outlined"));
    m_phone->setKeyboardType(InputKind::Phone);
    m_phone->setValidator(&validatePhone);
    m_designation = addField(QStringLiteral("Designation"), QStringLiteral("e.g. Consultant Pathologist (Optional)"),
        QStringLiteral("badge_outlined"));
    m_qualifications = addField(QStringLiteral("Qualifications"),
        QStringLiteral("e.g. M.B.B.S, MCPS Pathology, M.Phil FCPS (Optional)"), QStringLiteral("school_outlined"));
    finishForm(QStringLiteral("Shown next to this doctor's name in the report's authorization area."),
        m_existing && m_existing->signaturePath.has_value(),
        isEditing() ? QStringLiteral("Save Changes") : QStringLiteral("Save Doctor"));

    if (m_existing) {
        m_name->setText(m_existing->name);
        m_clinic->setText(m_existing->clinicName.value_or(QString()));
        m_phone->setText(m_existing->phoneNumber.value_or(QString()));
        m_designation->setText(m_existing->designation.value_or(QString()));
        m_qualifications->setText(m_existing->qualifications.value_or(QString()));
    }
}

DoctorFormData DoctorFormDialog::formData() const
{
    DoctorFormData data;
    data.name = m_name->text().trimmed();
    data.clinicName = optionalText(m_clinic->text());
    data.phoneNumber = optionalText(m_phone->text());
    data.designation = optionalText(m_designation->text());
    data.qualifications = optionalText(m_qualifications->text());
    data.signatureBytes = pickedSignature();
    data.removeSignature = removesSignature();
    return data;
}

QCoro::Task<> DoctorFormDialog::submit()
{
    std::shared_ptr<DoctorsController> controller = m_controller.get();
    DoctorFormData data = formData();
    if (m_existing) {
        QCoro::Task<> updating = controller->updateDoctor(m_existing->id, std::move(data));
        co_await std::move(updating);
    } else {
        QCoro::Task<Doctor> adding = controller->addDoctor(std::move(data));
        co_await std::move(adding);
    }
}

QString DoctorFormDialog::failureText(std::exception_ptr failure) const
{
    return failureMessageOr<DoctorFailure>(failure, QStringLiteral("Unable to save this doctor. Please try again."));
}

QCoro::Task<std::optional<bool>> showDoctorFormDialog(
    AppContainer &container, QWidget *context, std::optional<Doctor> existingDoctor)
{
    return showStaffFormDialog(context, new DoctorFormDialog(container, std::move(existingDoctor)));
}

} // namespace quorvel
