#include "features/patients/data/patient_rows.h"

#include "core/utils/date_time.h"
#include "core/utils/row_fields.h"

#include <stdexcept>

namespace quorvel::patient_rows {

namespace {

Json textOrNull(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

Json testsAsJson(const QStringList &tests)
{
    Json list = Json::array();
    for (const QString &name : tests)
        list.push_back(name);
    return list;
}

qint64 integer(const Json &row, const char *key)
{
    return qint64(row_fields::number(row, key));
}

std::optional<QDateTime> dateOfBirth(const Json &row)
{
    const auto found = row.find("date_of_birth");
    if (found == row.end() || !found->is_string())
        return std::nullopt;
    return parseIsoDateTime(found->get<QString>());
}

std::optional<QString> doctorName(const Json &row)
{
    const auto found = row.find("doctor");
    if (found == row.end() || !found->is_object())
        return std::nullopt;
    return row_fields::textOrNone(*found, "name");
}

QStringList selectedTests(const Json &row)
{
    const auto found = row.find("selected_tests");
    if (found == row.end() || found->is_null())
        return {};
    if (!found->is_array())
        throw std::runtime_error("selected_tests is not a list");
    // One odd entry (a number, a null, an object written by another program) must not cost the
    // whole patients list: numbers read as their text, anything else that is not text is left out.
    QStringList names;
    for (const Json &name : *found) {
        if (name.is_string())
            names << name.get<QString>();
        else if (name.is_number())
            names << QString::fromStdString(name.dump());
    }
    return names;
}

} // namespace

Patient patientFromRow(const Json &row)
{
    Patient patient;
    patient.id = row_fields::text(row, "id");
    patient.patientNumber = integer(row, "patient_number");
    patient.fullName = row_fields::text(row, "full_name");
    patient.guardianName = row_fields::textOrNone(row, "guardian_name");
    patient.age = int(integer(row, "age"));
    patient.gender = row_fields::text(row, "gender");
    patient.mobileNumber = row_fields::textOrNone(row, "mobile_number");
    patient.address = row_fields::textOrNone(row, "address");
    patient.dateOfBirth = dateOfBirth(row);
    patient.doctorId = row_fields::textOrNone(row, "doctor_id");
    patient.doctorName = doctorName(row);
    patient.selectedTests = selectedTests(row);
    patient.createdAt = row_fields::time(row, "created_at");
    return patient;
}

namespace {

// `alwaysDateOfBirth`: write the column even when the request has no date (as null).
Json columnsOf(const CreatePatientRequest &request, bool alwaysDateOfBirth)
{
    Json row = Json::object();
    row["full_name"] = request.fullName;
    row["guardian_name"] = textOrNull(request.guardianName);
    row["age"] = request.age;
    row["gender"] = request.gender;
    row["mobile_number"] = textOrNull(request.mobileNumber);
    row["address"] = textOrNull(request.address);
    if (request.dateOfBirth)
        row["date_of_birth"] = request.dateOfBirth->toString(Qt::ISODate);
    else if (alwaysDateOfBirth)
        row["date_of_birth"] = nullptr;
    row["doctor_id"] = textOrNull(request.doctorId);
    row["selected_tests"] = testsAsJson(request.selectedTests);
    return row;
}

} // namespace

Json requestToInsertMap(const CreatePatientRequest &request)
{
    return columnsOf(request, true);
}

Json requestToUpdateMap(const CreatePatientRequest &request)
{
    return columnsOf(request, false);
}

} // namespace quorvel::patient_rows
