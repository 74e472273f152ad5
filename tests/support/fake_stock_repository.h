#pragma once

// The lab's stock in memory, for the stock screen's and form's tests: what each call received, a
// failure per operation, and a gate that holds every write until the test opens it.

#include "core/async/completion.h"
#include "core/di/app_container.h"
#include "features/stock/domain/stock_repository.h"
#include "features/stock/presentation/stock_providers.h"
#include "support/recording_audit.h"

#include <QStringList>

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
        stored.append(item);
        co_return item;
    }

    QCoro::Task<StockItem> updateStockItem(QString id, StockItemFormData data) override
    {
        updated.append({id, data});
        QCoro::Task<> waiting = passGate();
        co_await std::move(waiting);
        if (updateFailure)
            std::rethrow_exception(updateFailure);
        const StockItem item = fromForm(id, data);
        for (StockItem &existing : stored) {
            if (existing.id == id)
                existing = item;
        }
        co_return item;
    }

    QCoro::Task<> deleteStockItem(QString id) override
    {
        deleted.append(id);
        QCoro::Task<> waiting = passGate();
        co_await std::move(waiting);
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

    int loads = 0;
    QList<StockItemFormData> added;
    QList<std::pair<QString, StockItemFormData>> updated;
    QStringList deleted;

private:
    QCoro::Task<> passGate()
    {
        if (!gate)
            co_return;
        Completion<void> waiting = *gate;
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
