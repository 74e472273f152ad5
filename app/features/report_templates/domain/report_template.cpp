#include "features/report_templates/domain/report_template.h"

namespace quorvel {

QRgb reportAccentColor(const std::optional<QString> &hex)
{
    if (!hex)
        return kBuiltInReportAccent;
    QString text = hex->trimmed();
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    if (text.size() != 6)
        return kBuiltInReportAccent;
    for (const QChar c : text) {
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c))
            return kBuiltInReportAccent;
    }
    return 0xFF000000u | text.toUInt(nullptr, 16);
}

std::optional<ReportTemplate> activeTemplateIn(const QList<ReportTemplate> &templates)
{
    for (const ReportTemplate &t : templates) {
        if (t.isDefault)
            return t;
    }
    return std::nullopt;
}

} // namespace quorvel
