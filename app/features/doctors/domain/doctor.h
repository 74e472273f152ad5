#pragma once

#include "core/utils/errors.h"
#include "features/staff/domain/staff_registry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// A referring doctor of the lab, printed on reports with the signature.
struct Doctor
{
    QString id;
    QString name;
    std::optional<QString> clinicName;
    std::optional<QString> phoneNumber;
    std::optional<QString> designation;
    std::optional<QString> qualifications;
    // Offline the full path of a PNG file in the branding folder; online the object path in the
    // branding bucket.
    std::optional<QString> signaturePath;
    QDateTime createdAt;

    bool operator==(const Doctor &) const = default;
};

// Input of adding and updating a doctor. Optional texts come trimmed, empty ones as none (written
// as null, so an update clears what the user emptied).
struct DoctorFormData
{
    QString name;
    std::optional<QString> clinicName;
    std::optional<QString> phoneNumber;
    std::optional<QString> designation;
    std::optional<QString> qualifications;
    std::optional<QByteArray> signatureBytes; // a newly picked picture, in any format the picker admits
    bool removeSignature = false; // the user removed the stored signature
};

class DoctorFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

inline const StaffFailureSentences kDoctorFailures {
    QStringLiteral("Unable to load doctors right now. Please try again."),
    QStringLiteral("Unable to save this doctor right now. Please try again."),
    QStringLiteral("Unable to save changes to this doctor right now. Please try again."),
    QStringLiteral("Unable to delete this doctor right now. Please try again."),
};

// The lab's doctors in one data mode. Every operation fails only with a DoctorFailure.
class DoctorRepository
{
public:
    virtual ~DoctorRepository() = default;
    // By name, as the store sorts it.
    virtual QCoro::Task<QList<Doctor>> getDoctors() = 0;
    // The stored doctor, as read back.
    virtual QCoro::Task<Doctor> addDoctor(DoctorFormData data) = 0;
    virtual QCoro::Task<Doctor> updateDoctor(QString id, DoctorFormData data) = 0;
    // A missing id is no error.
    virtual QCoro::Task<> deleteDoctor(QString id) = 0;
};

using GetDoctorsUseCase = RepositoryUseCase<&DoctorRepository::getDoctors>;
using AddDoctorUseCase = RepositoryUseCase<&DoctorRepository::addDoctor>;
using UpdateDoctorUseCase = RepositoryUseCase<&DoctorRepository::updateDoctor>;
using DeleteDoctorUseCase = RepositoryUseCase<&DoctorRepository::deleteDoctor>;

} // namespace quorvel
