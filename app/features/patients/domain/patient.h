#pragma once

#include "core/utils/errors.h"
#include "core/utils/list_pages.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// A registered patient, as the store read it back. Never changed in place: every change is a new
// record from the re-read row.
struct Patient
{
    QString id;
    qint64 patientNumber = 0;
    QString fullName;
    std::optional<QString> guardianName;
    int age = 0;
    QString gender; // "Male", "Female", "Other"; any stored text is kept as it is
    std::optional<QString> mobileNumber; // as typed, not normalised
    std::optional<QString> address;
    std::optional<QDateTime> dateOfBirth; // only from rows written elsewhere
    std::optional<QString> doctorId;
    std::optional<QString> doctorName; // joined in when read; never stored on the row
    QStringList selectedTests; // the chosen test names, in the order chosen
    QDateTime createdAt; // when the patient was registered

    // "PT-" and the number, left-padded with zeros to at least five digits.
    QString displayId() const;
    // The test names joined with " + ", or "—" when there are none.
    QString testsSummary() const;

    bool operator==(const Patient &) const = default;
};

// What adding or changing a patient stores. Optional texts come trimmed, empty ones as none.
struct CreatePatientRequest
{
    QString fullName;
    std::optional<QString> guardianName;
    int age = 0;
    QString gender;
    std::optional<QString> mobileNumber;
    std::optional<QString> address;
    std::optional<QDate> dateOfBirth; // the patient form never fills it
    std::optional<QString> doctorId;
    QStringList selectedTests;
};

class PatientFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

namespace patient_failure {
inline const QString kLoad = QStringLiteral("Unable to load patients right now. Please try again.");
inline const QString kAdd = QStringLiteral("Unable to save this patient right now. Please try again.");
inline const QString kUpdate = QStringLiteral("Unable to save changes to this patient right now. Please try again.");
inline const QString kDelete = QStringLiteral("Unable to delete this patient right now. Please try again.");
} // namespace patient_failure

// The lab's patients as the dashboard counts them: all of them, those registered in a span of
// time, and the test names those chose (every name counts, repeated ones too).
struct PatientCounts
{
    qint64 total = 0;
    qint64 registered = 0;
    qint64 tests = 0;

    bool operator==(const PatientCounts &) const = default;
};

// The patient list a page at a time. Offline its key is the patient number as a zero-padded text
// (so that keys compare as the numbers do), online the registration time as the backend stores it.
using PatientPage = PageOf<Patient>;
QString patientNumberKey(qint64 patientNumber);

// Whether the Patients search finds the patient: `needle` (a searchNeedle) occurs in the
// lower-cased full name, display id or mobile number.
bool patientMatchesSearch(const Patient &patient, const QString &needle);

// The lab's patients in one data mode. Every failure is a PatientFailure.
class PatientRepository
{
public:
    virtual ~PatientRepository() = default;
    // Offline newest number first, online newest registration first.
    virtual QCoro::Task<QList<Patient>> getPatients() = 0;
    // The stored patient, re-read with its number.
    virtual QCoro::Task<Patient> addPatient(CreatePatientRequest request) = 0;
    virtual QCoro::Task<Patient> updatePatient(QString id, CreatePatientRequest request) = 0;
    // A missing id is no error.
    virtual QCoro::Task<> deletePatient(QString id) = 0;
    // The counts of the patients registered in [from, to). By default counted over getPatients();
    // a repository over a database asks it for the figures alone.
    virtual QCoro::Task<PatientCounts> countPatients(QDateTime from, QDateTime to);
    // At most `limit` (> 0) patients of getPatients()'s list, from its start or from `after` (the
    // `next` of the page before). By default cut from getPatients(), keyed by the patient number
    // (that list newest number first); a repository over a database asks for that page alone.
    virtual QCoro::Task<PatientPage> getPatientPage(std::optional<KeyCursor> after, int limit);
    // A page of the patients of getPatientPage's list that the search for `needle` (a searchNeedle,
    // not empty) finds, keyed and cut as that list's pages are. By default picked from
    // getPatients(); a repository over a database has the database pick them (it may let through
    // patients patientMatchesSearch does not find, never leave out one it finds).
    virtual QCoro::Task<PatientPage> searchPatientPage(QString needle, std::optional<KeyCursor> after, int limit);
};

} // namespace quorvel
