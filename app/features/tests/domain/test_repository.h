#pragma once

#include "features/tests/domain/lab_test.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace quorvel {

// The lab's test catalogue in one data mode. Every operation fails only with a TestFailure.
class TestRepository
{
public:
    virtual ~TestRepository() = default;

    // Newest change first.
    virtual QCoro::Task<QList<LabTest>> getTests() = 0;
    // The test as stored, read back.
    virtual QCoro::Task<LabTest> addTest(TestFormData data) = 0;
    virtual QCoro::Task<LabTest> updateTest(QString id, TestFormData data) = 0;
    // Deleting a test that does not exist succeeds.
    virtual QCoro::Task<> deleteTest(QString id) = 0;
};

} // namespace quorvel
