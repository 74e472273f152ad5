#pragma once

#include "core/di/app_container.h"
#include "core/di/list_controller.h"
#include "features/stock/data/stock_data_sources.h"
#include "features/stock/domain/stock_repository.h"

namespace quorvel {

extern const Provider<StockRemoteDataSource> stockRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<StockLocalDataSource> stockLocalDataSourceProvider;
// Follows the data mode; logs which store it uses each time it is built.
extern const Provider<StockRepository> stockRepositoryProvider;
extern const Provider<GetStockItemsUseCase> getStockItemsUseCaseProvider;
extern const Provider<AddStockItemUseCase> addStockItemUseCaseProvider;
extern const Provider<UpdateStockItemUseCase> updateStockItemUseCaseProvider;
extern const Provider<DeleteStockItemUseCase> deleteStockItemUseCaseProvider;

// The lab's stock list behind the stock screen and the test form's stock choice. After a load in
// the store's order; an add or update sorts by name (case-insensitive); a delete keeps the order.
// Each change applies to the list as it stands when the change completes, and writes its audit
// entry without waiting. A failed change leaves the list alone and fails with the StockFailure.
class StockController : public ListController<StockItem>
{
public:
    using ListController::ListController;

    void reload();
    QCoro::Task<StockItem> addStockItem(StockItemFormData data);
    QCoro::Task<> updateStockItem(QString id, StockItemFormData data);
    QCoro::Task<> deleteStockItem(QString id);

private:
    void record(const QString &action, const QString &id, const QString &description);
};

// Auto-disposed; rebuilt when the session (mode, owner, signed-in user) changes.
extern const Provider<StockController> stockControllerProvider;

} // namespace quorvel
