#pragma once

// The verification link behind each report's QR code. Online it names the report; offline it
// carries a random token kept with the report, and a snapshot of what the page may show (no
// result values, phone numbers or billing) goes to the server through the outbox, keyed by the
// token's hash. Everything offline is best effort: it never fails the caller.

#include "core/database/local_database.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class ReportVerificationConfig
{
public:
    // REPORT_VERIFICATION_BASE_URL and OFFLINE_REPORT_VERIFICATION_BASE_URL: trimmed, one final
    // "/" dropped, the built-in page when blank. Read at every use; they fail before the
    // configuration file is loaded.
    static QString baseUrl();
    static QString offlineBaseUrl();
    static QString clean(const std::optional<QString> &value, const QString &fallback);

    static constexpr const char *kDefaultBaseUrl = "https://verify.quorvel.app/report";
    static constexpr const char *kDefaultOfflineBaseUrl = "https://verify.quorvel.app/offline";
};

class OfflineReportVerification
{
public:
    static constexpr const char *kChannel = "report_verification";
    static constexpr const char *kEntityType = "report_token";

    // `requestSoon` asks the sync scheduler for an early run.
    OfflineReportVerification(std::shared_ptr<LocalDatabaseAccess> database, std::function<void()> requestSoon);

    // The offline link of the owner's report, making and storing its token (and queueing its
    // snapshot) on first use; none when the channel is off, the report is unknown or anything
    // fails.
    QCoro::Task<std::optional<QString>> urlFor(QString ownerId, QString reportId);

    // These work inside the caller's transaction, so that their outbox items commit or roll
    // back with the caller's change. They never throw.
    void refresh(SqlExecutor &txn, const QString &ownerId, const QString &reportId);
    void refreshForPatient(SqlExecutor &txn, const QString &ownerId, const QString &patientId);
    void withdrawForPatient(SqlExecutor &txn, const QString &ownerId, const QString &patientId);
    // False when the report has no snapshot to make (no such report or patient row). May throw (a
    // database error): its callers decide.
    bool queueSnapshot(SqlExecutor &txn, const QString &ownerId, const QString &reportId, const QString &token);

    // The select of the reports of the main file holding a token whose snapshot may differ from
    // the one the file attached as `other` makes of that token: report_id, owner_id and
    // verification_token. A row the snapshot reads (the report, its patient, the patient's doctor,
    // the report's technician, the lab's profile) that `other` does not hold with the same values
    // counts, a change that leaves the snapshot as it was included.
    static QString differingSnapshots(const QString &other);

    // 24 random bytes in base64url without padding: 32 characters.
    static QString newToken();
    // SHA-256 of the token's UTF-8 bytes, 64 lower-case hexadecimal digits.
    static QString hashToken(const QString &token);
    // The same of the token's UTF-8 bytes as they are stored, in hexadecimal ASCII.
    static QByteArray hashTokenUtf8(QByteArrayView utf8);
    static bool isWellFormedToken(const QString &text);

private:
    std::shared_ptr<LocalDatabaseAccess> m_database;
    std::function<void()> m_requestSoon;
};

// The link of a report in the present data mode; none when there is none to show. Online it
// fails when the configuration is not loaded.
class ReportVerificationLink
{
public:
    static QCoro::Task<std::optional<QString>> resolve(
        std::shared_ptr<OfflineReportVerification> offline, QString ownerId, QString reportId);
};

} // namespace quorvel
