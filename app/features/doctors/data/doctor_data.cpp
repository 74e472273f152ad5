#include "features/doctors/data/doctor_data.h"

#include "core/utils/row_fields.h"

namespace quorvel {

const StaffTable kDoctorTable {QStringLiteral("local_doctors"), QStringLiteral("doctors"),
    {"name", "clinic_name", "phone_number", "designation", "qualifications"},
    QString::fromLatin1(LocalFileStorage::kDoctorSignatureTag)};

Json DoctorRows::formColumns(const DoctorFormData &data)
{
    using staff_rows::textOrNull;
    return Json {{"name", data.name}, {"clinic_name", textOrNull(data.clinicName)},
        {"phone_number", textOrNull(data.phoneNumber)}, {"designation", textOrNull(data.designation)},
        {"qualifications", textOrNull(data.qualifications)}};
}

Doctor DoctorRows::fromRow(const Json &row)
{
    using namespace row_fields;
    return Doctor {text(row, "id"), text(row, "name"), textOrNone(row, "clinic_name"), textOrNone(row, "phone_number"),
        textOrNone(row, "designation"), textOrNone(row, "qualifications"), textOrNone(row, "signature_path"),
        time(row, "created_at")};
}

} // namespace quorvel
