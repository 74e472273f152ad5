#include "features/doctors/presentation/doctor_select_field.h"

#include "core/async/shared_task.h"

namespace quorvel {

DoctorPickerSheet::DoctorPickerSheet(AppContainer &container, QWidget *parent)
    : StaffRegistryPicker(container, doctorsControllerProvider,
        Texts {kTitle, QStringLiteral("Search doctors, e.g. \"Dr. Sa\""), QStringLiteral("medical_services"),
            QStringLiteral("No doctors yet"), QStringLiteral("Type a doctor's name above to add your first one."),
            QStringLiteral("Add \"%1\" as new doctor")},
        0.75, kLoadFailed, {}, parent)
    , m_addError(new SlidingErrorLine(this))
{
    addUnderSearch(m_addError);
}

void DoctorPickerSheet::addRowTapped(const QString &trimmedQuery)
{
    fireAndForget(handleAddDoctor(trimmedQuery), QStringLiteral("DoctorPickerSheet: add"));
}

QCoro::Task<> DoctorPickerSheet::handleAddDoctor(QString text)
{
    const QString name = text.trimmed();
    if (name.isEmpty() || isAdding())
        co_return;
    setAddRowBusy(true);
    m_addError->setMessage(std::nullopt);
    DoctorFormData data;
    data.name = name;
    QCoro::Task<> adding
        = finishAdd(controller()->addDoctor(std::move(data)), kAddFailed, [this](const QString &message) {
              setAddRowBusy(false);
              m_addError->setMessage(message);
          });
    co_await std::move(adding);
}

DoctorSelectField::DoctorSelectField(AppContainer &container, OnChange onChange, QWidget *parent)
    : StaffRecordSelectField(container, QStringLiteral("Doctor"), kPlaceholder, std::move(onChange), parent)
{
    setObjectName(QStringLiteral("DoctorSelectField"));
}

} // namespace quorvel
