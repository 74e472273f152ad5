#pragma once

#include "features/tests/domain/lab_test.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

// One test of the built-in library a lab fills its catalogue from. Constant data: never stored,
// edited or synchronised, the same in both data modes.
struct TestTemplate
{
    QString name;
    std::optional<QString> shortName;
    QString sampleType;
    QString category;
    QList<TestParameter> parameters; // in the order they are added to a form

    bool operator==(const TestTemplate &) const = default;
};

// The 68 standard tests in display order, grouped by category. Ranges are adult reference
// intervals in conventional units, written in the forms result entry flags ("70-99", "<200",
// ">40") or as qualitative findings ("Negative"); a row has both a male and a female range or
// neither.
const QList<TestTemplate> &standardTestTemplates();

// The one parameter result entry uses for a test that has none: "Result", without unit or ranges.
const TestParameter &standardResultParameter();

} // namespace quorvel
