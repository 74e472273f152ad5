#pragma once

#include "features/tests/domain/standard_test_templates.h"

#include <QList>
#include <QString>

namespace quorvel {

// What the test form holds while a template is merged into it: the entries of its text fields
// and its parameter rows, as typed (not trimmed).
struct TestFormValues
{
    QString name;
    QString shortName;
    QString sampleType;
    QList<TestParameter> parameters;

    bool operator==(const TestFormValues &) const = default;
};

// Merges `testTemplate` into the form: name, short name and sample type are filled only where
// blank (the short name only when the template has one), and each template parameter whose
// trimmed, lower-cased name no row already has is appended as the template gives it (absent
// values stay absent: the form shows them as empty entries). Existing rows, and rows with a
// blank name, are left as they are. Merging the same template again adds nothing.
TestFormValues mergeTemplateIntoForm(const TestFormValues &form, const TestTemplate &testTemplate);

} // namespace quorvel
