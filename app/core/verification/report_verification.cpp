#include "core/verification/report_verification.h"

#include "core/auth/data_mode.h"
#include "core/config/dot_env.h"
#include "core/config/supabase_config_values.h"
#include "core/database/local_database.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/sync_outbox.h"
#include "core/utils/display_ids.h"
#include "core/utils/errors.h"
#include "core/utils/json.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

namespace quorvel {

namespace {

Json optionalJson(const std::optional<QString> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

std::optional<QString> setting(const char *key)
{
    if (!DotEnv::isLoaded())
        throw ConfigError(QStringLiteral("The configuration has not been loaded yet."));
    return DotEnv::value(QString::fromLatin1(key));
}

void logSkipped(const char *where, std::exception_ptr error)
{
    StartupDiagnostics::log(QStringLiteral("OfflineReportVerification.%1 (%2)")
                                .arg(QString::fromLatin1(where), errorTypeName(std::move(error))));
}

// The data keeps knowing what it withdrew, through every backup and restore of it: a restore of
// this data withdraws the token again wherever another restore made it answer (OutboxCarry). Kept
// whether or not the channel is on, as the deletion is. A record that cannot be written costs only
// that later withdrawal.
void recordWithdrawal(SqlExecutor &txn, const QString &ownerId, const QString &hash)
{
    try {
        txn.execute(QStringLiteral("insert or ignore into %1 (token_hash, owner_id) values (?, ?)")
                        .arg(QLatin1String(LocalDatabase::kWithdrawnTokensTable)),
            {hash, ownerId});
    } catch (...) {
        logSkipped("withdrawForPatient: not recorded", std::current_exception());
    }
}

// The condition that the row `a` of `table` in the main file is not held as it is by the file
// attached as `other`: no row there under its key, or one whose `columns` differ.
QString notHeldAsIs(const QString &other, const char *table, const char *key, const QStringList &columns)
{
    return QStringLiteral("not exists (select 1 from %1.%2 b where b.%3 = a.%3 and (b.%4) is (a.%5))")
        .arg(other, QLatin1String(table), QLatin1String(key), columns.join(QStringLiteral(", b.")),
            columns.join(QStringLiteral(", a.")));
}

} // namespace

// ---- settings --------------------------------------------------------------------------------

QString ReportVerificationConfig::clean(const std::optional<QString> &value, const QString &fallback)
{
    QString text = value ? value->trimmed() : QString();
    if (text.isEmpty())
        return fallback;
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString ReportVerificationConfig::baseUrl()
{
    return clean(setting("REPORT_VERIFICATION_BASE_URL"), QString::fromLatin1(kDefaultBaseUrl));
}

QString ReportVerificationConfig::offlineBaseUrl()
{
    return clean(setting("OFFLINE_REPORT_VERIFICATION_BASE_URL"), QString::fromLatin1(kDefaultOfflineBaseUrl));
}

// ---- tokens ----------------------------------------------------------------------------------

QString OfflineReportVerification::newToken()
{
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString OfflineReportVerification::hashToken(const QString &token)
{
    return QString::fromLatin1(hashTokenUtf8(token.toUtf8()));
}

QByteArray OfflineReportVerification::hashTokenUtf8(QByteArrayView utf8)
{
    return QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
}

bool OfflineReportVerification::isWellFormedToken(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{22,64}$"));
    return pattern.match(text).hasMatch();
}

// ---- offline ---------------------------------------------------------------------------------

OfflineReportVerification::OfflineReportVerification(
    std::shared_ptr<LocalDatabaseAccess> database, std::function<void()> requestSoon)
    : m_database(std::move(database))
    , m_requestSoon(std::move(requestSoon))
{ }

QString OfflineReportVerification::differingSnapshots(const QString &other)
{
    // The keys of the rows of a table the snapshot reads that `other` does not hold as they are.
    const auto changed = [&other](const char *table, const char *key, const QStringList &columns) {
        return QStringLiteral("select a.%1 from main.%2 a where ").arg(QLatin1String(key), QLatin1String(table))
            + notHeldAsIs(other, table, key, columns);
    };
    // The columns queueSnapshot reads, and those it joins by: each table is compared by its key on
    // its own, the reports with one look-up each and every other table once, however many
    // reports share its rows.
    return QStringLiteral("select a.id as report_id, a.owner_id, a.verification_token from main.local_reports a "
                          "where a.verification_token is not null and (")
        + notHeldAsIs(other, "local_reports", "id",
            {QStringLiteral("owner_id"), QStringLiteral("patient_id"), QStringLiteral("test_name"),
                QStringLiteral("status"), QStringLiteral("technician_id"), QStringLiteral("result_entered_at"),
                QStringLiteral("verification_token")})
        + QStringLiteral(" or a.patient_id in (")
        + changed("local_patients", "id",
            {QStringLiteral("owner_id"), QStringLiteral("full_name"), QStringLiteral("patient_number"),
                QStringLiteral("created_at"), QStringLiteral("doctor_id")})
        + QStringLiteral(" union select p.id from main.local_patients p where p.doctor_id in (")
        + changed("local_doctors", "id", {QStringLiteral("owner_id"), QStringLiteral("name")})
        + QStringLiteral(")) or a.technician_id in (")
        + changed("local_technicians", "id", {QStringLiteral("owner_id"), QStringLiteral("name")})
        + QStringLiteral(") or a.owner_id in (")
        + changed("local_lab_profile", "owner_id", {QStringLiteral("lab_name")}) + QStringLiteral("))");
}

bool OfflineReportVerification::queueSnapshot(
    SqlExecutor &txn, const QString &ownerId, const QString &reportId, const QString &token)
{
    // Every row joined belongs to the same owner as the report. differingSnapshots compares what
    // this reads: a value added here is compared there too.
    const auto row = txn.queryFirst(
        QStringLiteral("select r.owner_id, r.test_name, r.status, r.result_entered_at, p.full_name as patient_name, "
                       "p.patient_number, p.created_at as registered_at, d.name as doctor_name, "
                       "t.name as technician_name, l.lab_name "
                       "from local_reports r "
                       "join local_patients p on p.id = r.patient_id and p.owner_id = r.owner_id "
                       "left join local_doctors d on d.id = p.doctor_id and d.owner_id = r.owner_id "
                       "left join local_technicians t on t.id = r.technician_id and t.owner_id = r.owner_id "
                       "left join local_lab_profile l on l.owner_id = r.owner_id "
                       "where r.id = ? and r.owner_id = ? limit 1"),
        {reportId, ownerId});
    if (!row)
        return false;
    Json payload = Json::object();
    payload["reportId"] = reportId;
    payload["labName"] = optionalJson(row->text(QStringLiteral("lab_name")));
    payload["patientName"] = optionalJson(row->text(QStringLiteral("patient_name")));
    payload["patientDisplayId"] = patientDisplayId(row->integer(QStringLiteral("patient_number")).value_or(0));
    payload["testName"] = optionalJson(row->text(QStringLiteral("test_name")));
    payload["status"] = optionalJson(row->text(QStringLiteral("status")));
    payload["registeredAt"] = optionalJson(row->text(QStringLiteral("registered_at")));
    payload["reportedAt"] = optionalJson(row->text(QStringLiteral("result_entered_at")));
    payload["doctorName"] = optionalJson(row->text(QStringLiteral("doctor_name")));
    payload["technicianName"] = optionalJson(row->text(QStringLiteral("technician_name")));
    SyncOutbox::enqueue(txn, QString::fromLatin1(kChannel), hashToken(token), QString::fromLatin1(kEntityType),
        SyncOp::upsert, row->text(QStringLiteral("owner_id")).value_or(ownerId), payload);
    if (m_requestSoon)
        m_requestSoon();
    return true;
}

QCoro::Task<std::optional<QString>> OfflineReportVerification::urlFor(QString ownerId, QString reportId)
{
    try {
        std::shared_ptr<LocalDatabaseAccess> access = m_database;
        std::shared_ptr<SqliteDatabase> db = co_await access->open();
        if (!SyncOutbox::isChannelEnabled(*db, QString::fromLatin1(kChannel)))
            co_return std::nullopt;
        const QString base = ReportVerificationConfig::offlineBaseUrl();
        const std::optional<QString> token = db->transaction([&](SqlTransaction &txn) -> std::optional<QString> {
            const auto row = txn.queryFirst(
                QStringLiteral("select verification_token from local_reports where id = ? and owner_id = ? limit 1"),
                {reportId, ownerId});
            if (!row)
                return std::nullopt;
            const std::optional<QString> stored = row->text(QStringLiteral("verification_token"));
            if (stored && isWellFormedToken(*stored))
                return stored;
            const QString fresh = newToken();
            txn.execute(QStringLiteral("update local_reports set verification_token = ? where id = ? and owner_id = ?"),
                {fresh, reportId, ownerId});
            queueSnapshot(txn, ownerId, reportId, fresh);
            return fresh;
        });
        if (!token)
            co_return std::nullopt;
        co_return base + QLatin1Char('/') + *token;
    } catch (...) {
        logSkipped("urlFor: no QR link", std::current_exception());
    }
    co_return std::nullopt;
}

void OfflineReportVerification::refresh(SqlExecutor &txn, const QString &ownerId, const QString &reportId)
{
    try {
        const auto row = txn.queryFirst(
            QStringLiteral("select verification_token from local_reports where id = ? and owner_id = ? limit 1"),
            {reportId, ownerId});
        if (!row)
            return;
        const std::optional<QString> token = row->text(QStringLiteral("verification_token"));
        if (token && isWellFormedToken(*token))
            queueSnapshot(txn, ownerId, reportId, *token);
    } catch (...) {
        logSkipped("refresh: not queued", std::current_exception());
    }
}

void OfflineReportVerification::refreshForPatient(SqlExecutor &txn, const QString &ownerId, const QString &patientId)
{
    try {
        const auto rows = txn.query(QStringLiteral("select id from local_reports where patient_id = ? and owner_id = ? "
                                                   "and verification_token is not null"),
            {patientId, ownerId});
        for (const SqlRow &row : rows)
            refresh(txn, ownerId, *row.text(QStringLiteral("id")));
    } catch (...) {
        logSkipped("refreshForPatient: not queued", std::current_exception());
    }
}

void OfflineReportVerification::withdrawForPatient(SqlExecutor &txn, const QString &ownerId, const QString &patientId)
{
    try {
        const auto rows = txn.query(QStringLiteral("select verification_token from local_reports where patient_id = ? "
                                                   "and owner_id = ? and verification_token is not null"),
            {patientId, ownerId});
        for (const SqlRow &row : rows) {
            const QString token = row.text(QStringLiteral("verification_token")).value_or(QString());
            if (!isWellFormedToken(token))
                continue;
            const QString hash = hashToken(token);
            recordWithdrawal(txn, ownerId, hash);
            SyncOutbox::enqueue(
                txn, QString::fromLatin1(kChannel), hash, QString::fromLatin1(kEntityType), SyncOp::delete_, ownerId);
        }
        if (!rows.empty() && m_requestSoon)
            m_requestSoon();
    } catch (...) {
        logSkipped("withdrawForPatient: not queued", std::current_exception());
    }
}

// ---- the link --------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> ReportVerificationLink::resolve(
    std::shared_ptr<OfflineReportVerification> offline, QString ownerId, QString reportId)
{
    if (isOnlineMode()) {
        // The id goes into a query: encoded, so that no text can change the link's meaning.
        co_return ReportVerificationConfig::baseUrl() + QStringLiteral("?id=")
            + QString::fromLatin1(QUrl::toPercentEncoding(reportId));
    }
    QCoro::Task<std::optional<QString>> url = offline->urlFor(std::move(ownerId), std::move(reportId));
    co_return co_await std::move(url);
}

} // namespace quorvel
