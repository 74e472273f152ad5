#include "features/technicians/data/technician_data.h"

#include "core/utils/row_fields.h"

namespace quorvel {

const StaffTable kTechnicianTable {QStringLiteral("local_technicians"), QStringLiteral("technicians"),
    {"name", "phone_number", "email", "designation"}, QString::fromLatin1(LocalFileStorage::kTechnicianSignatureTag)};

Json TechnicianRows::formColumns(const TechnicianFormData &data)
{
    using staff_rows::textOrNull;
    return Json {{"name", data.name}, {"phone_number", data.phoneNumber}, {"email", textOrNull(data.email)},
        {"designation", textOrNull(data.designation)}};
}

Technician TechnicianRows::fromRow(const Json &row)
{
    using namespace row_fields;
    return Technician {text(row, "id"), text(row, "name"), textOrNone(row, "phone_number"), textOrNone(row, "email"),
        textOrNone(row, "designation"), textOrNone(row, "signature_path"), time(row, "created_at")};
}

} // namespace quorvel
