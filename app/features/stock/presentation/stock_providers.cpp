#include "features/stock/presentation/stock_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/stock/data/stock_repository_impl.h"

#include <QPointer>

#include <algorithm>

namespace quorvel {

const Provider<StockRemoteDataSource> stockRemoteDataSourceProvider("stockRemoteDataSourceProvider", [](AppContainer &c) {
    watchSignedInUser(c);
    return std::make_shared<StockRemoteDataSource>(c.read(supabaseClientProvider));
});

const Provider<StockLocalDataSource> stockLocalDataSourceProvider("stockLocalDataSourceProvider", [](AppContainer &c) {
    return std::make_shared<StockLocalDataSource>(requireOfflineOwnerId(c), c.read(localDatabaseProvider));
});

const Provider<StockRepository> stockRepositoryProvider(
    "stockRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<StockRepository> {
        const DataMode mode = watchDataMode(c);
        const bool offline = mode == DataMode::offline;
        StartupDiagnostics::log(QStringLiteral("stockRepositoryProvider: mode=") + dataModeLogText(mode)
            + QStringLiteral(" => ") + (offline ? QStringLiteral("LOCAL (SQLite)") : QStringLiteral("REMOTE (Supabase)")));
        if (offline)
            return std::make_shared<StockLocalRepositoryImpl>(c.read(stockLocalDataSourceProvider));
        return std::make_shared<StockRepositoryImpl>(c.read(stockRemoteDataSourceProvider));
    });

const Provider<GetStockItemsUseCase> getStockItemsUseCaseProvider("getStockItemsUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<GetStockItemsUseCase>(c.read(stockRepositoryProvider)); });
const Provider<AddStockItemUseCase> addStockItemUseCaseProvider("addStockItemUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<AddStockItemUseCase>(c.read(stockRepositoryProvider)); });
const Provider<UpdateStockItemUseCase> updateStockItemUseCaseProvider("updateStockItemUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<UpdateStockItemUseCase>(c.read(stockRepositoryProvider)); });
const Provider<DeleteStockItemUseCase> deleteStockItemUseCaseProvider("deleteStockItemUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<DeleteStockItemUseCase>(c.read(stockRepositoryProvider)); });

namespace {

// By name, case-insensitive, comparing UTF-16 code units of the lower-cased names.
void sortByName(QList<StockItem> &items)
{
    std::stable_sort(items.begin(), items.end(), [](const StockItem &a, const StockItem &b) {
        return QString::compare(a.itemName.toLower(), b.itemName.toLower(), Qt::CaseSensitive) < 0;
    });
}

} // namespace

void StockController::reload()
{
    loadWith<StockFailure>(getStockItemsUseCaseProvider, stock_failure::kLoad);
}

void StockController::record(const QString &action, const QString &id, const QString &description)
{
    recordAudit(
        m_container, AuditAction {action, QStringLiteral("stock_item"), description, id, std::nullopt, std::nullopt});
}

QCoro::Task<StockItem> StockController::addStockItem(StockItemFormData data)
{
    QPointer<StockController> self(this);
    auto useCase = readOrFail<StockFailure>(addStockItemUseCaseProvider, stock_failure::kAdd);
    QCoro::Task<StockItem> adding = (*useCase)(std::move(data));
    const StockItem stored = co_await std::move(adding);
    if (self) {
        self->edit([&](QList<StockItem> &list) {
            list.append(stored);
            sortByName(list);
        });
        self->record(QStringLiteral("stock_item.created"), stored.id, QStringLiteral("Added stock item ") + stored.itemName);
    }
    co_return stored;
}

QCoro::Task<> StockController::updateStockItem(QString id, StockItemFormData data)
{
    QPointer<StockController> self(this);
    auto useCase = readOrFail<StockFailure>(updateStockItemUseCaseProvider, stock_failure::kUpdate);
    QCoro::Task<StockItem> updating = (*useCase)(id, std::move(data));
    const StockItem stored = co_await std::move(updating);
    if (!self)
        co_return;
    self->edit([&](QList<StockItem> &list) {
        for (StockItem &item : list) {
            if (item.id == id)
                item = stored;
        }
        sortByName(list);
    });
    self->record(QStringLiteral("stock_item.updated"), stored.id, QStringLiteral("Updated stock item ") + stored.itemName);
}

QCoro::Task<> StockController::deleteStockItem(QString id)
{
    QPointer<StockController> self(this);
    std::optional<QString> name;
    for (const StockItem &item : currentList()) {
        if (item.id == id) {
            name = item.itemName;
            break;
        }
    }
    auto useCase = readOrFail<StockFailure>(deleteStockItemUseCaseProvider, stock_failure::kDelete);
    QCoro::Task<> deleting = (*useCase)(id);
    co_await std::move(deleting);
    if (!self)
        co_return;
    // The list as it is now, not as it was before the wait: an item added meanwhile stays.
    self->edit([&](QList<StockItem> &list) { list.removeIf([&](const StockItem &item) { return item.id == id; }); });
    self->record(QStringLiteral("stock_item.deleted"), id,
        name ? QStringLiteral("Deleted stock item ") + *name : QStringLiteral("Deleted a stock item"));
}

const Provider<StockController> stockControllerProvider(
    "stockControllerProvider",
    [](AppContainer &c) {
        watchSession(c);
        auto controller = std::make_shared<StockController>(c);
        controller->reload();
        return controller;
    },
    ProviderLifetime::autoDispose);

} // namespace quorvel
