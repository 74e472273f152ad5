#include "features/tests/domain/test_use_cases.h"

namespace quorvel {

QCoro::Task<QList<LabTest>> GetTestsUseCase::operator()()
{
    std::shared_ptr<TestRepository> repository = m_repository;
    QCoro::Task<QList<LabTest>> work = repository->getTests();
    co_return co_await std::move(work);
}

QCoro::Task<LabTest> AddTestUseCase::operator()(TestFormData data)
{
    std::shared_ptr<TestRepository> repository = m_repository;
    QCoro::Task<LabTest> work = repository->addTest(std::move(data));
    co_return co_await std::move(work);
}

QCoro::Task<LabTest> UpdateTestUseCase::operator()(QString id, TestFormData data)
{
    std::shared_ptr<TestRepository> repository = m_repository;
    QCoro::Task<LabTest> work = repository->updateTest(std::move(id), std::move(data));
    co_return co_await std::move(work);
}

QCoro::Task<> DeleteTestUseCase::operator()(QString id)
{
    std::shared_ptr<TestRepository> repository = m_repository;
    QCoro::Task<> work = repository->deleteTest(std::move(id));
    co_await std::move(work);
}

} // namespace quorvel
