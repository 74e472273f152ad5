#include "features/report_templates/presentation/report_template_form.h"

#include <QRegularExpression>

namespace quorvel {

namespace {

// The six digits of an accent text, trimmed and without one leading "#"; none when that is not
// exactly six hexadecimal digits.
std::optional<QString> accentDigits(const QString &text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    static const QRegularExpression sixHexDigits(QStringLiteral("^[0-9a-fA-F]{6}$"));
    if (!sixHexDigits.match(digits).hasMatch())
        return std::nullopt;
    return digits;
}

std::optional<QString> trimmedOrNone(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

QString showTestPriceChoiceLabel(ShowTestPriceChoice choice)
{
    switch (choice) {
    case ShowTestPriceChoice::inherit:
        return QStringLiteral("Inherit Report Settings");
    case ShowTestPriceChoice::show:
        return QStringLiteral("Always show");
    case ShowTestPriceChoice::hide:
        return QStringLiteral("Always hide");
    }
    return {};
}

std::optional<bool> storedShowTestPrice(ShowTestPriceChoice choice)
{
    switch (choice) {
    case ShowTestPriceChoice::inherit:
        return std::nullopt;
    case ShowTestPriceChoice::show:
        return true;
    case ShowTestPriceChoice::hide:
        return false;
    }
    return std::nullopt;
}

ShowTestPriceChoice showTestPriceChoiceFor(std::optional<bool> showTestPrice)
{
    if (!showTestPrice)
        return ShowTestPriceChoice::inherit;
    return *showTestPrice ? ShowTestPriceChoice::show : ShowTestPriceChoice::hide;
}

std::optional<QString> validateTemplateName(const QString &text)
{
    if (text.trimmed().isEmpty())
        return report_template_form::kNameRequired;
    return std::nullopt;
}

std::optional<QString> validateAccentColor(const QString &text)
{
    if (text.trimmed().isEmpty() || accentDigits(text))
        return std::nullopt;
    return report_template_form::kBadAccent;
}

std::optional<QColor> accentSwatchColor(const std::optional<QString> &hex)
{
    if (!hex)
        return std::nullopt;
    const std::optional<QString> digits = accentDigits(*hex);
    if (!digits)
        return std::nullopt;
    return QColor::fromRgb(QRgb(0xFF000000u | digits->toUInt(nullptr, 16)));
}

ReportTemplateFormValues formValuesFor(const std::optional<ReportTemplate> &editing)
{
    ReportTemplateFormValues values;
    if (!editing)
        return values;
    values.name = editing->name;
    values.footerText = editing->footerText.value_or(QString());
    values.disclaimerText = editing->disclaimerText.value_or(QString());
    values.accentColor = editing->accentColorHex.value_or(QString());
    values.showTestPrice = showTestPriceChoiceFor(editing->showTestPrice);
    values.showSignatureArea = editing->showSignatureArea;
    return values;
}

ReportTemplateFormData buildReportTemplateFormData(const ReportTemplateFormValues &values)
{
    ReportTemplateFormData data;
    data.name = values.name.trimmed();
    data.footerText = trimmedOrNone(values.footerText);
    data.disclaimerText = trimmedOrNone(values.disclaimerText);
    data.showTestPrice = storedShowTestPrice(values.showTestPrice);
    data.showSignatureArea = values.showSignatureArea;
    data.accentColorHex = trimmedOrNone(values.accentColor);
    if (data.accentColorHex && !data.accentColorHex->startsWith(QLatin1Char('#')))
        data.accentColorHex->prepend(QLatin1Char('#'));
    return data;
}

} // namespace quorvel
