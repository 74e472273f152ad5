#pragma once

// The 16 local tables that move to the backend when a PC switches from offline to online mode,
// and how each local row becomes the JSON object the backend's migrate_push reads. The key order
// and every conversion are part of the wire format.

#include "core/utils/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorvel {

// One local row (column name to value) as the upload sends it; `now` stands in for a time that
// is missing or unreadable.
using RowMapper = Json (*)(const Json &row, const QDateTime &now);

struct MigratedTable
{
    QString remote; // the table's name in the migration requests
    QString local; // the local table that is read
    QString label; // plural words for the user
    RowMapper map = nullptr;
    QStringList links; // columns that must hold a UUID when not empty
    bool single = false; // one row per owner, keyed by owner_id

    QString keyColumn() const { return single ? QStringLiteral("owner_id") : QStringLiteral("id"); }
};

namespace migrated_tables {

const std::vector<MigratedTable> &specs();
const MigratedTable *specFor(const QString &remote);
QString labelOf(const QString &remote);

// 8-4-4-4-12 hexadecimal digits of either case.
bool isUuid(const QString &text);

Json mapLabProfile(const Json &row, const QDateTime &now);
Json mapDoctor(const Json &row, const QDateTime &now);
Json mapTechnician(const Json &row, const QDateTime &now);
Json mapPatient(const Json &row, const QDateTime &now);
Json mapTest(const Json &row, const QDateTime &now);
Json mapTestParameter(const Json &row, const QDateTime &now);
Json mapReport(const Json &row, const QDateTime &now);
Json mapReportResult(const Json &row, const QDateTime &now);
Json mapInvoice(const Json &row, const QDateTime &now);
Json mapInvoiceItem(const Json &row, const QDateTime &now);
Json mapPayment(const Json &row, const QDateTime &now);
Json mapStockItem(const Json &row, const QDateTime &now);
Json mapReportTemplate(const Json &row, const QDateTime &now);
Json mapExpense(const Json &row, const QDateTime &now);
Json mapFullBodyTemplate(const Json &row, const QDateTime &now);
Json mapAuditLog(const Json &row, const QDateTime &now);

// SHA-256 (lower-case hex) of the ids lower-cased, sorted by character codes and joined by ",".
QString digestOf(QStringList ids);

// A table's rows' whole content as stored: the upload remembers it per table so that an edit made
// while the upload runs shows up in the re-read, not only rows added or removed. Rows are added page
// by page and only a short line per row is kept, so a long history is never held at once; the
// result does not depend on the order the rows came in.
class ContentDigest
{
public:
    explicit ContentDigest(const QString &keyColumn);
    void add(const Json &row);
    QString result() const;

private:
    std::string m_key;
    std::vector<std::string> m_lines; // "<id>\t<sha-256 of the row>"
};

QString contentDigestOf(const std::vector<Json> &rows, const QString &keyColumn);

// Splits mapped rows into requests: at most kChunkRows rows and kChunkChars characters of rows
// each, except a single longer row, which travels alone.
inline constexpr int kChunkRows = 500;
inline constexpr qsizetype kChunkChars = 1'200'000;
std::vector<std::vector<Json>> chunks(const std::vector<Json> &rows);

} // namespace migrated_tables
} // namespace quorvel
