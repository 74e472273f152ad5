#pragma once

#include "support/fake_stock_repository.h"

// The test catalogue and the stock in memory, for controllers and the screens over them: each
// records what it was asked to store, fails on demand and can hold an operation until the test
// lets it go.

#include "core/async/completion.h"
#include "features/stock/domain/stock_repository.h"
#include "features/tests/domain/test_repository.h"

#include <QStringList>

#include <optional>
#include <stdexcept>

namespace quorvel::test {

namespace detail {
inline QCoro::Task<> passGate(const std::optional<Completion<void>> &gate)
{
    if (gate) {
        Completion<void> waiting = *gate;
        co_await waiting;
    }
}
} // namespace detail

class FakeTestRepository : public TestRepository
{
public:
    QCoro::Task<QList<LabTest>> getTests() override
    {
        ++loads;
        co_await detail::passGate(loadGate);
        if (failLoad)
            throw TestFailure(test_failure::kLoad);
        if (failLoadOddly)
            throw std::runtime_error("disk vanished");
        QList<LabTest> copy = stored; // `co_return stored;` would move the member out
        co_return copy;
    }
    QCoro::Task<LabTest> addTest(TestFormData data) override
    {
        added.append(data);
        co_await detail::passGate(saveGate);
        if (fail)
            throw TestFailure(test_failure::kAdd);
        if (failOddly)
            throw std::runtime_error("socket closed");
        co_return stored_(QStringLiteral("id-%1").arg(++m_next), data);
    }
    QCoro::Task<LabTest> updateTest(QString id, TestFormData data) override
    {
        updated.append({id, data});
        co_await detail::passGate(saveGate);
        if (fail)
            throw TestFailure(test_failure::kUpdate);
        if (failOddly)
            throw std::runtime_error("socket closed");
        co_return stored_(id, data);
    }
    QCoro::Task<> deleteTest(QString id) override
    {
        deleted.append(id);
        if (fail)
            throw TestFailure(test_failure::kDelete);
        if (failOddly)
            throw std::runtime_error("socket closed");
        co_await detail::passGate(deleteGate);
    }

    QList<LabTest> stored;
    bool failLoad = false;
    bool failLoadOddly = false; // with something that is not a TestFailure
    bool fail = false;
    bool failOddly = false;
    std::optional<Completion<void>> loadGate;
    std::optional<Completion<void>> saveGate;
    std::optional<Completion<void>> deleteGate;
    int loads = 0;
    QList<TestFormData> added;
    QList<std::pair<QString, TestFormData>> updated;
    QStringList deleted;

private:
    static LabTest stored_(const QString &id, const TestFormData &data)
    {
        return LabTest {id, data.name, data.shortName, data.price, data.sampleType, data.stockItemId,
            data.requiredQuantity, data.isActive, data.parameters};
    }

    int m_next = 0;
};

} // namespace quorvel::test
