#include "features/mode_switch/data/migrated_tables.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace quorvel::migrated_tables {

namespace {

const Json &field(const Json &row, const char *key)
{
    static const Json kNull;
    const auto it = row.find(key);
    return it == row.end() ? kNull : *it;
}

// The value's usual text form: numbers as they print ("5", "5.5"), texts as they are.
QString textOf(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(value.dump());
}

Json id(const Json &value)
{
    if (value.is_null())
        return nullptr;
    const QString text = textOf(value).trimmed();
    if (text.isEmpty())
        return nullptr;
    return text.toLower();
}

Json uuidOrNull(const Json &value)
{
    if (value.is_null())
        return nullptr;
    const QString text = textOf(value).trimmed();
    return isUuid(text) ? Json(text.toLower()) : Json(nullptr);
}

Json textOr(const Json &value, const QString &fallback)
{
    if (value.is_null())
        return fallback;
    const QString text = textOf(value);
    return text.isEmpty() ? Json(fallback) : Json(text);
}

Json textOrNull(const Json &value)
{
    return value.is_null() ? Json(nullptr) : Json(textOf(value));
}

Json number(const Json &value)
{
    if (value.is_number())
        return value;
    if (!value.is_string())
        return 0;
    const QString text = textOf(value).trimmed();
    bool ok = false;
    const qlonglong whole = text.toLongLong(&ok);
    if (ok)
        return whole;
    const double real = text.toDouble(&ok);
    return ok && std::isfinite(real) ? Json(real) : Json(0);
}

Json whole(const Json &value)
{
    if (value.is_number_integer())
        return value;
    if (value.is_number_float()) {
        const double cut = std::trunc(value.get<double>());
        return std::isfinite(cut) ? Json(static_cast<qlonglong>(cut)) : Json(0);
    }
    if (!value.is_string())
        return 0;
    bool ok = false;
    const qlonglong parsed = textOf(value).trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

bool flag(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() == 1.0;
    return value.is_string() && value.get<std::string>() == "1";
}

// ISO-8601 date-time in UTC with milliseconds, or microseconds when the value carries them.
std::optional<QString> isoUtc(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
    const auto m = pattern.match(textOf(value));
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QString fraction = m.captured(7);
    const int micros = (fraction + QStringLiteral("000000")).left(6).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), micros / 1000);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    QDateTime at;
    if (zone.isEmpty()) {
        at = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0) {
        at = QDateTime(date, time, QTimeZone::utc());
    } else {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        const int sign = digits.startsWith(QLatin1Char('-')) ? -1 : 1;
        const int offset = sign * (digits.mid(1, 2).toInt() * 3600 + digits.mid(3, 2).toInt() * 60);
        at = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!at.isValid())
        return std::nullopt;
    const QDateTime utc = at.toUTC();
    QString text = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (fraction.size() > 3)
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

Json time(const Json &value, const QDateTime &now)
{
    if (auto text = isoUtc(value))
        return *text;
    return now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

Json timeOrNull(const Json &value)
{
    const auto text = isoUtc(value);
    return text ? Json(*text) : Json(nullptr);
}

Json date(const Json &value)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\d{4}-\d{2}-\d{2})"));
    if (value.is_null())
        return nullptr;
    const QString text = textOf(value);
    return pattern.match(text).hasMatch() ? Json(text.left(10)) : Json(nullptr);
}

Json stringList(const Json &value)
{
    Json decoded = value;
    if (value.is_string()) {
        decoded = Json::parse(value.get<std::string>(), nullptr, false);
        if (decoded.is_discarded())
            return Json::array();
    }
    Json list = Json::array();
    if (!decoded.is_array())
        return list;
    for (const Json &item : decoded)
        list.push_back(textOf(item));
    return list;
}

Json json(const Json &value)
{
    if (!value.is_string())
        return value;
    const std::string &text = value.get_ref<const std::string &>();
    if (text.empty())
        return nullptr;
    Json decoded = Json::parse(text, nullptr, false);
    return decoded.is_discarded() ? Json(nullptr) : decoded;
}

// Several columns through the same conversion, keeping their order.
void texts(Json &out, const Json &row, std::initializer_list<const char *> keys)
{
    for (const char *key : keys)
        out[key] = textOrNull(field(row, key));
}

void times(Json &out, const Json &row, std::initializer_list<const char *> keys, const QDateTime &now)
{
    for (const char *key : keys)
        out[key] = time(field(row, key), now);
}

const QString kEmpty;

} // namespace

bool isUuid(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(text).hasMatch();
}

Json mapLabProfile(const Json &row, const QDateTime &)
{
    Json out = Json::object();
    out["id"] = id(field(row, "owner_id"));
    texts(out, row,
        {"lab_name", "owner_name", "mobile_number", "address", "phone_number", "report_footer_text",
            "report_disclaimer"});
    out["show_test_price"] = flag(field(row, "show_test_price"));
    return out;
}

Json mapDoctor(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["name"] = textOr(field(row, "name"), kEmpty);
    texts(out, row, {"clinic_name", "phone_number", "designation", "qualifications"});
    times(out, row, {"created_at"}, now);
    return out;
}

Json mapTechnician(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["name"] = textOr(field(row, "name"), kEmpty);
    texts(out, row, {"phone_number", "email", "designation"});
    times(out, row, {"created_at"}, now);
    return out;
}

Json mapPatient(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["patient_number"] = whole(field(row, "patient_number"));
    out["full_name"] = textOr(field(row, "full_name"), kEmpty);
    out["guardian_name"] = textOrNull(field(row, "guardian_name"));
    out["age"] = whole(field(row, "age"));
    out["gender"] = textOr(field(row, "gender"), QStringLiteral("Other"));
    texts(out, row, {"mobile_number", "address"});
    out["date_of_birth"] = date(field(row, "date_of_birth"));
    out["doctor_id"] = id(field(row, "doctor_id"));
    out["selected_tests"] = stringList(field(row, "selected_tests"));
    times(out, row, {"created_at"}, now);
    return out;
}

Json mapTest(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["name"] = textOr(field(row, "name"), kEmpty);
    out["short_name"] = textOrNull(field(row, "short_name"));
    const Json &price = field(row, "price");
    out["price"] = price.is_null() ? Json(nullptr) : number(price);
    out["sample_type"] = textOrNull(field(row, "sample_type"));
    out["is_active"] = flag(field(row, "is_active"));
    times(out, row, {"created_at", "updated_at"}, now);
    return out;
}

Json mapTestParameter(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["test_id"] = id(field(row, "test_id"));
    out["parameter_name"] = textOr(field(row, "parameter_name"), kEmpty);
    texts(out, row, {"unit", "normal_range", "male_range", "female_range"});
    times(out, row, {"created_at"}, now);
    return out;
}

Json mapReport(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["patient_id"] = id(field(row, "patient_id"));
    out["test_name"] = textOr(field(row, "test_name"), kEmpty);
    out["status"] = textOr(field(row, "status"), QStringLiteral("Pending"));
    out["technician_id"] = id(field(row, "technician_id"));
    out["result_entered_at"] = timeOrNull(field(row, "result_entered_at"));
    // The backend deducts stock once per completed report; a report completed offline has had its
    // stock deducted already and must not be deducted again.
    if (out["status"] == "Completed")
        out["stock_deducted_at"]
            = out["result_entered_at"].is_null() ? time(field(row, "updated_at"), now) : out["result_entered_at"];
    else
        out["stock_deducted_at"] = nullptr;
    times(out, row, {"created_at", "updated_at"}, now);
    return out;
}

Json mapReportResult(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["report_id"] = id(field(row, "report_id"));
    out["parameter_name"] = textOr(field(row, "parameter_name"), kEmpty);
    texts(out, row, {"unit", "reference_range"});
    out["result_value"] = textOr(field(row, "result_value"), kEmpty);
    out["result_flag"] = textOr(field(row, "result_flag"), QStringLiteral("Unknown"));
    times(out, row, {"created_at"}, now);
    return out;
}

Json mapInvoice(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["patient_id"] = id(field(row, "patient_id"));
    out["invoice_number"] = whole(field(row, "invoice_number"));
    out["discount_amount"] = number(field(row, "discount_amount"));
    out["notes"] = textOrNull(field(row, "notes"));
    times(out, row, {"created_at", "updated_at"}, now);
    return out;
}

Json mapInvoiceItem(const Json &row, const QDateTime &)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["invoice_id"] = id(field(row, "invoice_id"));
    out["test_name"] = textOr(field(row, "test_name"), kEmpty);
    out["amount"] = number(field(row, "amount"));
    return out;
}

Json mapPayment(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["invoice_id"] = id(field(row, "invoice_id"));
    out["amount"] = number(field(row, "amount"));
    out["payment_method"] = textOr(field(row, "payment_method"), QStringLiteral("Cash"));
    out["note"] = textOrNull(field(row, "note"));
    times(out, row, {"paid_at"}, now);
    return out;
}

Json mapStockItem(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["item_name"] = textOr(field(row, "item_name"), kEmpty);
    out["category"] = textOrNull(field(row, "category"));
    out["quantity"] = number(field(row, "quantity"));
    out["unit"] = textOr(field(row, "unit"), kEmpty);
    out["minimum_stock_level"] = number(field(row, "minimum_stock_level"));
    out["expiry_date"] = date(field(row, "expiry_date"));
    times(out, row, {"created_at", "updated_at"}, now);
    return out;
}

Json mapReportTemplate(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["name"] = textOr(field(row, "name"), kEmpty);
    out["is_default"] = flag(field(row, "is_default"));
    texts(out, row, {"footer_text", "disclaimer_text"});
    const Json &showPrice = field(row, "show_test_price");
    out["show_test_price"] = showPrice.is_null() ? Json(nullptr) : Json(flag(showPrice));
    out["show_signature_area"] = flag(field(row, "show_signature_area"));
    out["accent_color_hex"] = textOrNull(field(row, "accent_color_hex"));
    times(out, row, {"created_at", "updated_at"}, now);
    return out;
}

Json mapExpense(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["amount"] = number(field(row, "amount"));
    out["category"] = textOr(field(row, "category"), kEmpty);
    out["note"] = textOrNull(field(row, "note"));
    times(out, row, {"spent_at", "created_at", "updated_at"}, now);
    return out;
}

Json mapFullBodyTemplate(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["name"] = textOr(field(row, "name"), kEmpty);
    out["test_names"] = stringList(field(row, "test_names"));
    times(out, row, {"created_at", "updated_at"}, now);
    return out;
}

Json mapAuditLog(const Json &row, const QDateTime &now)
{
    Json out = Json::object();
    out["id"] = id(field(row, "id"));
    out["action"] = textOr(field(row, "action"), kEmpty);
    out["entity_type"] = textOr(field(row, "entity_type"), kEmpty);
    out["entity_id"] = uuidOrNull(field(row, "entity_id"));
    out["description"] = textOr(field(row, "description"), kEmpty);
    out["performed_by_email"] = textOr(field(row, "performed_by_email"), kEmpty);
    out["metadata"] = json(field(row, "metadata"));
    times(out, row, {"created_at"}, now);
    return out;
}

const std::vector<MigratedTable> &specs()
{
    static const std::vector<MigratedTable> kSpecs = [] {
        const auto spec = [](const char *remote, const char *local, const char *label, RowMapper map,
                              QStringList links = {}, bool single = false) {
            return MigratedTable {QString::fromLatin1(remote), QString::fromLatin1(local), QString::fromUtf8(label),
                map, std::move(links), single};
        };
        return std::vector<MigratedTable> {
            spec("lab_profile", "local_lab_profile", "lab details", mapLabProfile, {}, true),
            spec("doctors", "local_doctors", "doctors", mapDoctor),
            spec("technicians", "local_technicians", "technicians", mapTechnician),
            spec("patients", "local_patients", "patients", mapPatient, {QStringLiteral("doctor_id")}),
            spec("tests", "local_tests", "tests", mapTest),
            spec("test_parameters", "local_test_parameters", "test parameters", mapTestParameter,
                {QStringLiteral("test_id")}),
            spec("reports", "local_reports", "reports", mapReport,
                {QStringLiteral("patient_id"), QStringLiteral("technician_id")}),
            spec("report_results", "local_report_results", "report results", mapReportResult,
                {QStringLiteral("report_id")}),
            spec("invoices", "local_invoices", "invoices", mapInvoice, {QStringLiteral("patient_id")}),
            spec("invoice_items", "local_invoice_items", "invoice items", mapInvoiceItem,
                {QStringLiteral("invoice_id")}),
            spec("payments", "local_payments", "payments", mapPayment, {QStringLiteral("invoice_id")}),
            spec("lab_stock_items", "local_stock_items", "stock items", mapStockItem),
            spec("report_templates", "local_report_templates", "report templates", mapReportTemplate),
            spec("expenses", "local_expenses", "expenses", mapExpense),
            spec("full_body_templates", "local_full_body_templates", "full-body templates", mapFullBodyTemplate),
            spec("audit_logs", "local_audit_logs", "activity log", mapAuditLog),
        };
    }();
    return kSpecs;
}

const MigratedTable *specFor(const QString &remote)
{
    const auto &all = specs();
    const auto it = std::find_if(all.begin(), all.end(), [&](const MigratedTable &t) { return t.remote == remote; });
    return it == all.end() ? nullptr : &*it;
}

QString labelOf(const QString &remote)
{
    const MigratedTable *spec = specFor(remote);
    return spec ? spec->label : remote;
}

QString digestOf(QStringList ids)
{
    for (QString &each : ids)
        each = each.toLower();
    // Character codes, not the locale: the server sorts the same way.
    std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    return QString::fromLatin1(
        QCryptographicHash::hash(ids.join(QLatin1Char(',')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

ContentDigest::ContentDigest(const QString &keyColumn)
    : m_key(keyColumn.toStdString())
{ }

void ContentDigest::add(const Json &row)
{
    const auto it = row.find(m_key);
    const std::string id = it == row.end() ? std::string() : textOf(*it).toLower().toStdString();
    const std::string dump = row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const QByteArray hash
        = QCryptographicHash::hash(QByteArrayView(dump.data(), qsizetype(dump.size())), QCryptographicHash::Sha256)
              .toHex();
    m_lines.push_back(id + '\t' + hash.toStdString());
}

QString ContentDigest::result() const
{
    std::vector<std::string> lines = m_lines;
    std::sort(lines.begin(), lines.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const std::string &line : lines) {
        hash.addData(QByteArrayView(line.data(), qsizetype(line.size())));
        hash.addData(QByteArrayView("\n", 1));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString contentDigestOf(const std::vector<Json> &rows, const QString &keyColumn)
{
    ContentDigest digest(keyColumn);
    for (const Json &row : rows)
        digest.add(row);
    return digest.result();
}

std::vector<std::vector<Json>> chunks(const std::vector<Json> &rows)
{
    std::vector<std::vector<Json>> out;
    std::vector<Json> current;
    qsizetype chars = 0;
    for (const Json &row : rows) {
        const qsizetype length = dumpJson(row).size();
        if (!current.empty() && (int(current.size()) >= kChunkRows || chars + length > kChunkChars)) {
            out.push_back(std::move(current));
            current.clear();
            chars = 0;
        }
        current.push_back(row);
        chars += length;
    }
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

} // namespace quorvel::migrated_tables
