#pragma once

#include "features/report_templates/domain/report_template.h"

#include <QColor>
#include <QString>

#include <array>
#include <optional>

namespace quorvel {

// The form's choice for test prices, in the order the drop-down lists them.
enum class ShowTestPriceChoice { inherit, show, hide };

inline constexpr std::array<ShowTestPriceChoice, 3> kShowTestPriceChoices {
    ShowTestPriceChoice::inherit, ShowTestPriceChoice::show, ShowTestPriceChoice::hide};

QString showTestPriceChoiceLabel(ShowTestPriceChoice choice);
// inherit: none (the lab's Report Settings decide); show: true; hide: false.
std::optional<bool> storedShowTestPrice(ShowTestPriceChoice choice);
ShowTestPriceChoice showTestPriceChoiceFor(std::optional<bool> showTestPrice);

namespace report_template_form {
inline const QString kNameRequired = QStringLiteral("Please enter a name");
inline const QString kBadAccent = QStringLiteral("Enter a 6-digit hex color, e.g. #1E6BF1");
} // namespace report_template_form

// A name is required; blanks alone do not count.
std::optional<QString> validateTemplateName(const QString &text);
// Blank is fine (no accent); otherwise six hexadecimal digits, with or without one leading "#".
std::optional<QString> validateAccentColor(const QString &text);

// The colour a template's accent text stands for, read as the reports read it; none when the
// text does not read as a colour (the card then shows no swatch).
std::optional<QColor> accentSwatchColor(const std::optional<QString> &hex);

// What the form's inputs hold.
struct ReportTemplateFormValues
{
    QString name;
    QString footerText;
    QString disclaimerText;
    QString accentColor;
    ShowTestPriceChoice showTestPrice = ShowTestPriceChoice::inherit;
    bool showSignatureArea = true;

    bool operator==(const ReportTemplateFormValues &) const = default;
};

// The inputs a form opens with: the template's values when editing, else empty inputs, inherit
// and the signature area on.
ReportTemplateFormValues formValuesFor(const std::optional<ReportTemplate> &editing);

// What is stored for valid inputs: texts trimmed, blank footer, disclaimer and accent as none, and
// the accent with a "#" in front (its letters in the case they were typed).
ReportTemplateFormData buildReportTemplateFormData(const ReportTemplateFormValues &values);

} // namespace quorvel
