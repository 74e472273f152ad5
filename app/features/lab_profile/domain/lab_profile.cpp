#include "features/lab_profile/domain/lab_profile.h"

namespace quorvel::lab_profile {

std::optional<QString> emptyToNull(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

namespace {

QString textOrEmpty(const Json &row, const char *column)
{
    return jsonString(row, column).trimmed();
}

std::optional<QString> textOrNull(const Json &row, const char *column, bool trim = true)
{
    auto it = row.find(column);
    if (it == row.end() || !it->is_string())
        return std::nullopt;
    const QString text = it->get<QString>();
    return trim ? text.trimmed() : text;
}

} // namespace

LabProfile textsFromRow(const Json &row)
{
    LabProfile profile;
    profile.labName = textOrEmpty(row, "lab_name");
    profile.ownerName = textOrEmpty(row, "owner_name");
    profile.email = textOrEmpty(row, "email");
    profile.address = textOrNull(row, "address");
    profile.phoneNumber = textOrNull(row, "phone_number");
    profile.logoPath = textOrNull(row, "logo_path", false);
    profile.reportFooterText = textOrNull(row, "report_footer_text");
    profile.reportDisclaimer = textOrNull(row, "report_disclaimer");
    return profile;
}

Json reportSettingsColumns(const QString &address, const QString &email, const QString &phone,
    const QString &disclaimer, const QString &footer, Json showTestPrice)
{
    auto nullable = [](const std::optional<QString> &v) { return v ? Json(*v) : Json(nullptr); };
    Json columns = Json::object();
    columns["address"] = nullable(emptyToNull(address));
    columns["phone_number"] = nullable(emptyToNull(phone));
    if (!email.trimmed().isEmpty())
        columns["email"] = email.trimmed();
    columns["report_footer_text"] = nullable(emptyToNull(footer));
    columns["report_disclaimer"] = nullable(emptyToNull(disclaimer));
    columns["show_test_price"] = std::move(showTestPrice);
    return columns;
}

Json seedColumns(const LabProfile &online, const std::optional<QString> &localLogoPath, const QString &createdAtIso)
{
    // Optional texts as a save writes them: trimmed, and blank ones null.
    auto nullable = [](const std::optional<QString> &v) {
        const std::optional<QString> text = v ? emptyToNull(*v) : std::nullopt;
        return text ? Json(*text) : Json(nullptr);
    };
    Json columns = Json::object();
    columns["lab_name"] = online.labName;
    columns["owner_name"] = online.ownerName;
    columns["email"] = online.email;
    columns["address"] = nullable(online.address);
    columns["phone_number"] = nullable(online.phoneNumber);
    columns["report_footer_text"] = nullable(online.reportFooterText);
    columns["report_disclaimer"] = nullable(online.reportDisclaimer);
    columns["mobile_number"] = nullptr;
    columns["logo_path"] = nullable(localLogoPath);
    columns["show_test_price"] = online.showTestPrice ? 1 : 0;
    columns["created_at"] = createdAtIso;
    return columns;
}

} // namespace quorvel::lab_profile
