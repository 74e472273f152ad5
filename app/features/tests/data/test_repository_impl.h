#pragma once

#include "features/tests/data/test_local_data_source.h"
#include "features/tests/data/test_remote_data_source.h"
#include "features/tests/domain/test_repository.h"

namespace quorvel {

// Row maps written and read by both repositories.
namespace test_rows {
// `online`: is_active as a boolean (the backend), else 1 or 0 (the local table).
Json formDataToTestMap(const TestFormData &data, bool online);
Json parameterToInsertMap(const TestParameter &parameter);
// Online only; none without a chosen stock item. A missing quantity is 1.
std::optional<Json> formDataToStockLinkMap(const TestFormData &data);
// Throws when a required column is missing or of the wrong kind.
LabTest testFromRow(const Json &row, bool online);
TestParameter parameterFromRow(const Json &row);
} // namespace test_rows

// Online: the backend tables, with one stock link per test.
class TestRepositoryImpl final : public TestRepository
{
public:
    explicit TestRepositoryImpl(std::shared_ptr<TestRemoteDataSource> source) : m_source(std::move(source)) {}

    QCoro::Task<QList<LabTest>> getTests() override;
    QCoro::Task<LabTest> addTest(TestFormData data) override;
    QCoro::Task<LabTest> updateTest(QString id, TestFormData data) override;
    QCoro::Task<> deleteTest(QString id) override;

private:
    QCoro::Task<QList<LabTest>> load();
    QCoro::Task<LabTest> add(TestFormData data);
    QCoro::Task<LabTest> update(QString id, TestFormData data);

    std::shared_ptr<TestRemoteDataSource> m_source;
};

// Offline: the local tables. Stock links are not kept offline: a chosen item is dropped.
class TestLocalRepositoryImpl final : public TestRepository
{
public:
    explicit TestLocalRepositoryImpl(std::shared_ptr<TestLocalDataSource> source) : m_source(std::move(source)) {}

    QCoro::Task<QList<LabTest>> getTests() override;
    QCoro::Task<LabTest> addTest(TestFormData data) override;
    QCoro::Task<LabTest> updateTest(QString id, TestFormData data) override;
    QCoro::Task<> deleteTest(QString id) override;

private:
    QCoro::Task<QList<LabTest>> load();
    QCoro::Task<LabTest> add(TestFormData data);
    QCoro::Task<LabTest> update(QString id, TestFormData data);

    std::shared_ptr<TestLocalDataSource> m_source;
};

} // namespace quorvel
