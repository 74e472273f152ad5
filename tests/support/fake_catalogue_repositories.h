#pragma once

#include "support/fake_stock_repository.h"

// The test catalogue and the stock in memory, for controllers and the screens over them: each
// keeps what it stores as the real repositories do (they answer to the catalogue contract,
// test_repository_contract_test.cpp), records what it was asked to store, fails on demand and
// can hold an operation until the test lets it go.

#include "core/async/completion.h"
#include "features/stock/domain/stock_repository.h"
#include "features/tests/domain/test_repository.h"

#include <QStringList>

#include <algorithm>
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
        const LabTest test = stored_(QStringLiteral("id-%1").arg(++m_next), data, std::nullopt);
        stored.prepend(test);
        co_return test;
    }
    QCoro::Task<LabTest> updateTest(QString id, TestFormData data) override
    {
        updated.append({id, data});
        co_await detail::passGate(saveGate);
        if (fail)
            throw TestFailure(test_failure::kUpdate);
        if (failOddly)
            throw std::runtime_error("socket closed");
        const auto known = std::find_if(stored.begin(), stored.end(), [&](const LabTest &t) { return t.id == id; });
        if (known == stored.end())
            throw TestFailure(test_failure::kUpdate);
        const LabTest test = stored_(id, data, *known);
        stored.erase(known);
        stored.prepend(test); // the newest change comes first
        co_return test;
    }
    QCoro::Task<> deleteTest(QString id) override
    {
        deleted.append(id);
        if (fail)
            throw TestFailure(test_failure::kDelete);
        if (failOddly)
            throw std::runtime_error("socket closed");
        co_await detail::passGate(deleteGate);
        stored.removeIf([&](const LabTest &t) { return t.id == id; });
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
    // Kept as the backend keeps a test: a chosen stock item is linked (one per test when no
    // quantity is given), no item removes the link, and a form that could not read the link
    // leaves the stored one.
    static LabTest stored_(const QString &id, const TestFormData &data, const std::optional<LabTest> &before)
    {
        LabTest test {id, data.name, data.shortName, data.price, data.sampleType, data.stockItemId,
            data.stockItemId ? std::optional<double>(data.requiredQuantity.value_or(1.0)) : std::nullopt, data.isActive,
            data.parameters};
        if (data.keepStockLink && before) {
            test.stockItemId = before->stockItemId;
            test.requiredQuantity = before->requiredQuantity;
            test.stockLinkUnknown = before->stockLinkUnknown;
        }
        return test;
    }

    int m_next = 0;
};

} // namespace quorvel::test
