#pragma once

// The lab's stock in memory, for the stock screen's and form's tests: kept as the stores keep it
// (by name; an update of an item it does not hold fails), what each call received, a failure per
// operation, and a gate that holds every write until the test opens it.

#include "core/async/completion.h"
#include "core/di/app_container.h"
#include "features/stock/domain/stock_repository.h"
#include "features/stock/presentation/stock_providers.h"
#include "support/recording_audit.h"

#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>

namespace quorvel::test {

class FakeStockRepository : public StockRepository
{
public:
    static StockItem fromForm(const QString &id, const StockItemFormData &data)
    {
        return StockItem {
            id, data.itemName, data.category, data.quantity, data.unit, data.minimumStockLevel, data.expiryDate};
    }

    QCoro::Task<QList<StockItem>> getStockItems() override
    {
        ++loads;
        QCoro::Task<> opening = passGate(loadGate);
        co_await std::move(opening);
        if (failLoad)
            throw StockFailure(stock_failure::kLoad);
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        // A copy: `co_return member;` would move the member out.
        QList<StockItem> items = stored;
        co_return items;
    }

    QCoro::Task<StockItem> addStockItem(StockItemFormData data) override
    {
        added.append(data);
        QCoro::Task<> waiting = passGate();
        co_await std::move(waiting);
        if (addFailure)
            std::rethrow_exception(addFailure);
        const StockItem item = fromForm(QStringLiteral("new-%1").arg(added.size()), data);
        co_return place(item);
    }

    QCoro::Task<StockItem> updateStockItem(QString id, StockItemFormData data) override
    {
        updated.append({id, data});
        QCoro::Task<> waiting = passGate();
        co_await std::move(waiting);
        if (updateFailure)
            std::rethrow_exception(updateFailure);
        const auto known = std::find_if(stored.begin(), stored.end(), [&](const StockItem &i) { return i.id == id; });
        if (known == stored.end())
            throw StockFailure(stock_failure::kUpdate);
        stored.erase(known);
        co_return place(fromForm(id, data));
    }

    QCoro::Task<> deleteStockItem(QString id) override
    {
        deleted.append(id);
        QCoro::Task<> waiting = passGate();
        co_await std::move(waiting);
        QCoro::Task<> deleting = passGate(deleteGate);
        co_await std::move(deleting);
        if (deleteFailure)
            std::rethrow_exception(deleteFailure);
        stored.removeIf([&](const StockItem &item) { return item.id == id; });
    }

    QList<StockItem> stored;
    std::exception_ptr loadFailure;
    std::exception_ptr addFailure;
    std::exception_ptr updateFailure;
    std::exception_ptr deleteFailure;
    // While set and not done, every write waits for it.
    std::optional<Completion<void>> gate;
    // Only loads, or only deletes, wait for these.
    std::optional<Completion<void>> loadGate;
    std::optional<Completion<void>> deleteGate;
    bool failLoad = false;

    int loads = 0;
    QList<StockItemFormData> added;
    QList<std::pair<QString, StockItemFormData>> updated;
    QStringList deleted;

private:
    // Keeps the item where the local store lists it: by name, in byte order.
    StockItem place(const StockItem &item)
    {
        const auto after = std::find_if(stored.begin(), stored.end(),
            [&](const StockItem &i) { return QString::compare(i.itemName, item.itemName) > 0; });
        stored.insert(after, item);
        return item;
    }
    QCoro::Task<> passGate() { return passGate(gate); }
    static QCoro::Task<> passGate(std::optional<Completion<void>> which)
    {
        if (!which)
            co_return;
        Completion<void> waiting = *which;
        co_await waiting;
    }
};

// Puts `stock` behind the stock use cases and keeps the audit entries in `audit`.
inline void useStock(AppContainer &container, std::shared_ptr<FakeStockRepository> stock,
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>())
{
    container.overrideWithValue<StockRepository>(stockRepositoryProvider, std::move(stock));
    recordAuditInto(container, std::move(audit));
}

} // namespace quorvel::test
