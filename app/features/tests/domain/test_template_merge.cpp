#include "features/tests/domain/test_template_merge.h"

#include <QSet>

namespace quorvel {

namespace {
QString nameKey(const QString &name)
{
    return name.trimmed().toLower();
}
} // namespace

TestFormValues mergeTemplateIntoForm(const TestFormValues &form, const TestTemplate &testTemplate)
{
    TestFormValues merged = form;
    if (merged.name.trimmed().isEmpty())
        merged.name = testTemplate.name;
    if (merged.shortName.trimmed().isEmpty() && testTemplate.shortName)
        merged.shortName = *testTemplate.shortName;
    if (merged.sampleType.trimmed().isEmpty())
        merged.sampleType = testTemplate.sampleType;

    // Taken once from the rows present before the merge.
    QSet<QString> present;
    for (const TestParameter &row : form.parameters) {
        const QString key = nameKey(row.parameterName);
        if (!key.isEmpty())
            present.insert(key);
    }
    for (const TestParameter &parameter : testTemplate.parameters) {
        if (!present.contains(nameKey(parameter.parameterName)))
            merged.parameters.append(parameter);
    }
    return merged;
}

} // namespace quorvel
