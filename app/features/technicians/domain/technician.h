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

// One of the lab's technicians, chosen when results are entered and printed on reports with the
// signature.
struct Technician
{
    QString id;
    QString name;
    std::optional<QString> phoneNumber;
    std::optional<QString> email;
    std::optional<QString> designation;
    // Offline the full path of a PNG file in the branding folder; online the object path in the
    // branding bucket.
    std::optional<QString> signaturePath;
    QDateTime createdAt;

    bool operator==(const Technician &) const = default;
};

// Input of adding and updating a technician. The phone number is always given; optional texts
// come trimmed, empty ones as none (written as null).
struct TechnicianFormData
{
    QString name;
    QString phoneNumber;
    std::optional<QString> email;
    std::optional<QString> designation;
    std::optional<QByteArray> signatureBytes; // a newly picked picture, in any format the picker admits
    bool removeSignature = false; // the user removed the stored signature
};

class TechnicianFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

inline const StaffFailureSentences kTechnicianFailures {
    QStringLiteral("Unable to load technicians right now. Please try again."),
    QStringLiteral("Unable to save this technician right now. Please try again."),
    QStringLiteral("Unable to save changes to this technician right now. Please try again."),
    QStringLiteral("Unable to delete this technician right now. Please try again."),
};

// The lab's technicians in one data mode. Every operation fails only with a TechnicianFailure.
class TechnicianRepository
{
public:
    virtual ~TechnicianRepository() = default;
    // By name, as the store sorts it.
    virtual QCoro::Task<QList<Technician>> getTechnicians() = 0;
    // The stored technician, as read back.
    virtual QCoro::Task<Technician> addTechnician(TechnicianFormData data) = 0;
    virtual QCoro::Task<Technician> updateTechnician(QString id, TechnicianFormData data) = 0;
    // A missing id is no error.
    virtual QCoro::Task<> deleteTechnician(QString id) = 0;
};

using GetTechniciansUseCase = RepositoryUseCase<&TechnicianRepository::getTechnicians>;
using AddTechnicianUseCase = RepositoryUseCase<&TechnicianRepository::addTechnician>;
using UpdateTechnicianUseCase = RepositoryUseCase<&TechnicianRepository::updateTechnician>;
using DeleteTechnicianUseCase = RepositoryUseCase<&TechnicianRepository::deleteTechnician>;

} // namespace quorvel
