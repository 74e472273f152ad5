#include "features/reports/domain/result_entry_rules.h"

#include "features/reports/domain/reference_range_parser.h"

namespace quorvel::result_entry {

const LabTest *findTest(const QList<LabTest> &catalogue, const QString &name)
{
    for (const LabTest &test : catalogue) {
        if (test.name == name)
            return &test;
    }
    return nullptr;
}

QList<TestParameter> parametersOf(const LabTest &test)
{
    if (!test.parameters.isEmpty())
        return test.parameters;
    TestParameter result;
    result.parameterName = QStringLiteral("Result");
    return {result};
}

std::optional<QString> resolveRange(const QString &gender, const TestParameter &parameter)
{
    const auto present = [](const std::optional<QString> &range) { return range && !range->isEmpty(); };
    if (gender == QLatin1String("Male") && present(parameter.maleRange))
        return parameter.maleRange;
    if (gender == QLatin1String("Female") && present(parameter.femaleRange))
        return parameter.femaleRange;
    return parameter.normalRange;
}

ValueMark markValue(const QString &value, const std::optional<QString> &range)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return {};
    return {
        ReferenceRangeParser::determineFlag(trimmed, range), ReferenceRangeParser::isCriticalResult(trimmed, range)};
}

QString savedValue(const std::optional<ExistingResultEntry> &saved, const QString &parameterName)
{
    if (saved) {
        for (const ReportParameterResult &result : saved->reportResults) {
            if (result.parameterName == parameterName)
                return result.resultValue;
        }
    }
    return {};
}

void TestEntry::setValue(const QString &gender, const TestParameter &parameter, const QString &value)
{
    const QString &name = parameter.parameterName;
    values.insert(name, value);
    const ValueMark mark = markValue(value, resolveRange(gender, parameter));
    flags.insert(name, mark.flag);
    if (mark.critical)
        critical.insert(name);
    else
        critical.remove(name);
}

void TestEntry::removeRetired(qsizetype index)
{
    if (index >= 0 && index < retired.size())
        retired.removeAt(index);
}

QList<ReportParameterResult> retiredResults(
    const QList<TestParameter> &parameters, const std::optional<ExistingResultEntry> &saved)
{
    if (!saved)
        return {};
    QSet<QString> shown;
    for (const TestParameter &parameter : parameters)
        shown.insert(parameter.parameterName);
    QList<ReportParameterResult> retired;
    for (const ReportParameterResult &result : saved->reportResults) {
        if (!shown.contains(result.parameterName))
            retired.append(result);
    }
    return retired;
}

TestEntry prefill(
    const QList<TestParameter> &parameters, const QString &gender, const std::optional<ExistingResultEntry> &saved)
{
    TestEntry entry;
    entry.parameters = parameters;
    for (const TestParameter &parameter : parameters)
        entry.setValue(gender, parameter, savedValue(saved, parameter.parameterName));
    entry.retired = retiredResults(parameters, saved);
    return entry;
}

QList<ReportParameterResult> buildResults(const TestEntry &entry, const QString &gender)
{
    QList<ReportParameterResult> results;
    for (const TestParameter &parameter : entry.parameters) {
        const std::optional<QString> range = resolveRange(gender, parameter);
        const QString value = entry.values.value(parameter.parameterName).trimmed();
        results.append(
            {parameter.parameterName, parameter.unit, range, value, ReferenceRangeParser::determineFlag(value, range)});
    }
    results.append(entry.retired);
    return results;
}

} // namespace quorvel::result_entry
