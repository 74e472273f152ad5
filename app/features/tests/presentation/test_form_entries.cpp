/*
 * Converts between the test form's typed text and the domain values a test is loaded from or saved
 * as. initial fills a TestFormEntries from an existing LabTest, showing numbers through numberText
 * and absent optionals as empty text. The validators check the price and quantity text.
 * buildTestFormData turns validated entries back into a TestFormData, trimming text and dropping
 * blanks. The stock link mode set in initial later decides whether a stock item and quantity are
 * written, nothing about stock is written, or keepStockLink is set.
 */
#include "features/tests/presentation/test_form_entries.h"

#include "core/utils/numbers.h"

#include <QLocale>

#include <cmath>

namespace quorvel {

namespace {

// Both "" and "   " come out as none, so whitespace-only fields are stored as absent.
std::optional<QString> optionalText(const QString &entry)
{
    const QString trimmed = entry.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// A quantity typed into the form, when it is a positive number.
std::optional<double> positiveNumber(const QString &entry)
{
    const std::optional<double> value = parseDecimal(entry);
    // A zero or negative number counts as none, so "0" and "-2" fail just like text parseDecimal
    // cannot read.
    return value && *value > 0 ? value : std::nullopt;
}

} // namespace

std::optional<TestParameter> ParameterEntries::toTestParameter() const
{
    const QString trimmedName = name.trimmed();
    // A row with a blank name yields no parameter even when its ranges are filled, so
    // buildTestFormData drops it.
    if (trimmedName.isEmpty())
        return std::nullopt;
    return TestParameter {
        trimmedName, optionalText(unit), optionalText(normalRange), optionalText(maleRange), optionalText(femaleRange)};
}

ParameterEntries ParameterEntries::from(const TestParameter &parameter)
{
    // Absent optionals become empty text, and toTestParameter turns empty text back into none, so
    // a round trip gives the same parameter apart from trimming.
    return ParameterEntries {parameter.parameterName, parameter.unit.value_or(QString()),
        parameter.normalRange.value_or(QString()), parameter.maleRange.value_or(QString()),
        parameter.femaleRange.value_or(QString())};
}

TestFormEntries TestFormEntries::initial(const std::optional<LabTest> &existing, bool offline)
{
    TestFormEntries entries;
    // The offline mode is applied before the early return, so a new test created offline is also
    // offered no stock link.
    if (offline)
        entries.stockMode = StockLinkMode::absent;
    if (!existing)
        return entries;
    entries.name = existing->name;
    entries.shortName = existing->shortName.value_or(QString());
    entries.price = existing->price ? numberText(*existing->price) : QString();
    entries.sampleType = existing->sampleType.value_or(QString());
    entries.isActive = existing->isActive;
    // kept applies only online; offline, the absent mode set above stays even when the link could
    // not be read.
    if (!offline && existing->stockLinkUnknown)
        entries.stockMode = StockLinkMode::kept;
    // A test with no stock item starts on the no-stock choice, and buildTestFormData then saves no
    // link.
    entries.selectedStockItemId = existing->stockItemId.value_or(kNoStockItem);
    // The quantity falls back to "1" when the test has none, for example when it has no stock
    // link.
    entries.quantity = existing->requiredQuantity ? numberText(*existing->requiredQuantity) : QStringLiteral("1");
    for (const TestParameter &parameter : existing->parameters)
        entries.parameters.append(ParameterEntries::from(parameter));
    return entries;
}

QString numberText(double value)
{
    // -0.0 compares equal to 0, so both zeros are caught here before the formatting below.
    if (value == 0)
        return QStringLiteral("0"); // never "-0"
    // Whole numbers below 1e15 print without decimals or exponent, so 1500.0 gives "1500".
    // Fractional or larger values use the shortest 'g' form, so 12.5 gives "12.5" and 1e20 gives
    // "1e+20".
    if (value == std::round(value) && std::abs(value) < 1e15)
        return QString::number(value, 'f', 0);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

std::optional<QString> validatePrice(const QString &entry)
{
    // A blank price means no price and is accepted.
    if (entry.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<double> value = parseDecimal(entry);
    // "-0" parses to a value that is not less than 0, so it passes.
    if (!value || *value < 0)
        return QStringLiteral("Enter a valid price");
    return std::nullopt;
}

std::optional<QString> validateQuantity(const QString &entry)
{
    if (!positiveNumber(entry))
        return QStringLiteral("Enter a valid quantity");
    return std::nullopt;
}

TestFormData buildTestFormData(const TestFormEntries &entries)
{
    TestFormData data;
    data.name = entries.name.trimmed();
    data.shortName = optionalText(entries.shortName);
    // Blank or unreadable price text leaves data.price unset.
    if (const std::optional<double> price = parseDecimal(entries.price))
        data.price = *price + 0.0; // "-0" is stored as 0
    data.sampleType = optionalText(entries.sampleType);
    data.isActive = entries.isActive;
    for (const ParameterEntries &row : entries.parameters) {
        // Rows with blank names are skipped, so fewer parameters can be saved than there are rows
        // on screen.
        if (std::optional<TestParameter> parameter = row.toTestParameter())
            data.parameters.append(*parameter);
    }
    switch (entries.stockMode) {
    case StockLinkMode::editable:
        // In editable mode the no-stock choice saves neither a stock item nor a quantity.
        if (entries.selectedStockItemId != kNoStockItem) {
            data.stockItemId = entries.selectedStockItemId;
            // Any quantity that is not positive falls back to 1, so "" gives 1.0 and "2.5" gives
            // 2.5.
            data.requiredQuantity = positiveNumber(entries.quantity).value_or(1.0);
        }
        break;
    case StockLinkMode::absent:
        break;
    case StockLinkMode::kept:
        // The form never offered the link, so only this flag is sent, telling an update to leave
        // the stored link as it is.
        data.keepStockLink = true;
        break;
    }
    return data;
}

} // namespace quorvel
