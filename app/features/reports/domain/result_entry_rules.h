#pragma once

// The rules both result entry screens follow: which catalogue test and parameters a test name
// gets, which reference range applies to the patient, how a typed value is marked, what a saved
// entry prefills and what a save submits.

#include "features/reports/domain/lab_report.h"
#include "features/tests/domain/lab_test.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quorvel::result_entry {

// The first catalogue test bearing exactly `name` (case and spaces count), or null.
const LabTest *findTest(const QList<LabTest> &catalogue, const QString &name);

// The test's parameters in catalogue order, or one "Result" without unit or ranges when it has none.
QList<TestParameter> parametersOf(const LabTest &test);

// The range for a patient of `gender` (exact text): the sex-specific range when it is present and
// not empty (blanks count), else the normal range.
std::optional<QString> resolveRange(const QString &gender, const TestParameter &parameter);

struct ValueMark
{
    ResultFlag flag = ResultFlag::unknown;
    bool critical = false;

    bool operator==(const ValueMark &) const = default;
};

// The mark of a value as typed: an empty or blank value is unknown and never critical.
ValueMark markValue(const QString &value, const std::optional<QString> &range);

// The value of the first saved result for `parameterName`, or an empty text.
QString savedValue(const std::optional<ExistingResultEntry> &saved, const QString &parameterName);

// What one test's form holds, keyed by parameter name: parameters sharing a name share a value.
struct TestEntry
{
    QList<TestParameter> parameters;
    QHash<QString, QString> values;
    QHash<QString, ResultFlag> flags;
    QSet<QString> critical;
    // Saved results of parameters the test no longer has (removed or renamed in the catalogue),
    // in their stored order. A save keeps them as stored until the user removes them.
    QList<ReportParameterResult> retired;

    // Sets a parameter's value and marks it against its range for `gender`.
    void setValue(const QString &gender, const TestParameter &parameter, const QString &value);
    ResultFlag flagOf(const QString &parameterName) const { return flags.value(parameterName, ResultFlag::unknown); }
    // Drops the retired result at `index` from what the next save keeps.
    void removeRetired(qsizetype index);
};

// The saved results whose parameter name is none of `parameters`', in their stored order.
QList<ReportParameterResult> retiredResults(
    const QList<TestParameter> &parameters, const std::optional<ExistingResultEntry> &saved);

// The entry prefilled from what was saved: values, flags, critical marks and retired results.
TestEntry prefill(
    const QList<TestParameter> &parameters, const QString &gender, const std::optional<ExistingResultEntry> &saved);

// The results a save submits: one per parameter in order (trimmed value, range for the patient,
// flag), then the retired results the user kept, as they were stored. A save replaces every
// earlier result, so a retired result the user removed is gone with it.
QList<ReportParameterResult> buildResults(const TestEntry &entry, const QString &gender);

} // namespace quorvel::result_entry
