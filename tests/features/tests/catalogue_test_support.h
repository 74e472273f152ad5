#pragma once

#include "features/tests/domain/lab_test.h"

#include <QStringList>

namespace quorvel::test {

inline QStringList namesOf(const QList<LabTest> &tests)
{
    QStringList names;
    for (const LabTest &test : tests)
        names << test.name;
    return names;
}

} // namespace quorvel::test
