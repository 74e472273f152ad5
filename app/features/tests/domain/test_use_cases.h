#pragma once

// One use case per catalogue operation. Each keeps its repository alive until its call ends,
// even when a change of mode replaces the use case meanwhile.

#include "core/async/keep_alive.h"
#include "features/tests/domain/test_repository.h"

#include <memory>

namespace quorvel {

class GetTestsUseCase
{
public:
    explicit GetTestsUseCase(std::shared_ptr<TestRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<QList<LabTest>> operator()() { return callKeepingAlive(m_repository, &TestRepository::getTests); }

private:
    std::shared_ptr<TestRepository> m_repository;
};

class AddTestUseCase
{
public:
    explicit AddTestUseCase(std::shared_ptr<TestRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<LabTest> operator()(TestFormData data)
    {
        return callKeepingAlive(m_repository, &TestRepository::addTest, std::move(data));
    }

private:
    std::shared_ptr<TestRepository> m_repository;
};

class UpdateTestUseCase
{
public:
    explicit UpdateTestUseCase(std::shared_ptr<TestRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<LabTest> operator()(QString id, TestFormData data)
    {
        return callKeepingAlive(m_repository, &TestRepository::updateTest, std::move(id), std::move(data));
    }

private:
    std::shared_ptr<TestRepository> m_repository;
};

class DeleteTestUseCase
{
public:
    explicit DeleteTestUseCase(std::shared_ptr<TestRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<> operator()(QString id) { return callKeepingAlive(m_repository, &TestRepository::deleteTest, std::move(id)); }

private:
    std::shared_ptr<TestRepository> m_repository;
};

} // namespace quorvel
