#pragma once

#include "core/utils/errors.h"

#include <QDate>
#include <QString>

#include <optional>

namespace quorvel {

enum class StockStatus { inStock, lowStock, outOfStock };

// One item of the lab's stock: a reagent, a consumable or other inventory.
struct StockItem
{
    QString id;
    QString itemName;
    std::optional<QString> category;
    double quantity = 0;
    QString unit;
    double minimumStockLevel = 0;
    std::optional<QDate> expiryDate;

    // Derived, never stored: out at or below 0, low at or below the minimum, else in stock. The
    // expiry date plays no part.
    StockStatus status() const
    {
        if (quantity <= 0)
            return StockStatus::outOfStock;
        if (quantity <= minimumStockLevel)
            return StockStatus::lowStock;
        return StockStatus::inStock;
    }

    bool operator==(const StockItem &) const = default;
};

// What the item form entered; an update writes all six fields.
struct StockItemFormData
{
    QString itemName;
    std::optional<QString> category;
    double quantity = 0;
    QString unit;
    double minimumStockLevel = 0;
    std::optional<QDate> expiryDate;

    bool operator==(const StockItemFormData &) const = default;
};

class StockFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

namespace stock_failure {
inline const QString kLoad = QStringLiteral("Unable to load stock items right now. Please try again.");
inline const QString kAdd = QStringLiteral("Unable to save this stock item right now. Please try again.");
inline const QString kUpdate = QStringLiteral("Unable to save changes to this stock item right now. Please try again.");
inline const QString kDelete = QStringLiteral("Unable to delete this stock item right now. Please try again.");
} // namespace stock_failure

} // namespace quorvel
