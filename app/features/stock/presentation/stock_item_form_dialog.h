#pragma once

#include "core/di/app_container.h"
#include "core/widgets/dialogs.h"
#include "features/stock/domain/stock_item.h"

#include <QDate>

#include <optional>

#include <qcoro/qcorotask.h>

class QLineEdit;

namespace quorvel {

class AppIconButton;
class AppTextField;
class InlineErrorBanner;
class InputBox;
class PrimaryButton;
class StockController;

// The optional expiry date of the item form: a box showing "Optional" or the chosen date, with
// a calendar icon, or while a date is chosen a clear button. Pressing the box asks for a date.
class ExpiryDateField : public QWidget
{
    Q_OBJECT
public:
    explicit ExpiryDateField(QWidget *parent = nullptr);

    std::optional<QDate> date() const { return m_date; }
    void setDate(std::optional<QDate> date);
    // What the box shows: "" (the hint "Optional" then shows) or the date as 2026-03-05.
    QString shownText() const;
    AppIconButton *clearButton() const { return m_clear; }
    InputBox *box() const { return m_box; }

Q_SIGNALS:
    void pickRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    InputBox *m_box;
    QWidget *m_calendarIcon;
    AppIconButton *m_clear;
    std::optional<QDate> m_date;
};

// Adds a stock item, or edits one: name, category, quantity and unit, minimum level and expiry
// date. Saving goes through the stock controller; the dialog closes with true once saved and
// stays open with the entries and the failure's message when the save fails.
class StockItemFormDialog : public DialogCard
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 460;
    static constexpr int kMaxHeight = 720;
    // The date picker offers about five years back and ten ahead; with no date yet it opens
    // about half a year ahead.
    static constexpr int kDaysBack = 1825;
    static constexpr int kDaysAhead = 3650;
    static constexpr int kDefaultDaysAhead = 180;

    StockItemFormDialog(AppContainer &container, std::optional<StockItem> existingItem, QWidget *parent = nullptr);

    // The check of the two number fields: required, a finite decimal number, not negative.
    static std::optional<QString> validateNumber(const QString &text, const QString &label);
    // A number as the form shows it for editing: 12 for 12.0, the shortest text otherwise (2.5).
    static QString formatNumber(double value);
    // The entries as the controller takes them: texts trimmed, an empty category as none. The
    // numbers must be valid.
    static StockItemFormData buildFormData(const QString &itemName, const QString &category, const QString &quantity,
        const QString &unit, const QString &minimumStockLevel, std::optional<QDate> expiryDate);

    bool isEditing() const { return m_existing.has_value(); }
    bool isSaving() const { return m_saving; }
    std::optional<QString> errorMessage() const;
    StockItemFormData formData() const;

    // Validates every field and, when all are valid, saves.
    QCoro::Task<> handleSave();
    // Opens the date picker; a picked day becomes the expiry date.
    QCoro::Task<> pickExpiryDate();

    AppTextField *itemNameField() const { return m_itemName; }
    AppTextField *categoryField() const { return m_category; }
    AppTextField *quantityField() const { return m_quantity; }
    AppTextField *unitField() const { return m_unit; }
    AppTextField *minimumStockField() const { return m_minimum; }
    ExpiryDateField *expiryField() const { return m_expiry; }
    PrimaryButton *saveButton() const { return m_save; }
    AppIconButton *closeButton() const { return m_close; }
    InlineErrorBanner *errorBanner() const { return m_banner; }

    int heightForWidth(int width) const override;

private:
    void setSaving(bool saving);

    AppContainer &m_container;
    std::optional<StockItem> m_existing;
    // Keeps the list's controller while the form is open.
    ProviderWatch<StockController> m_controller;
    AppIconButton *m_close;
    InlineErrorBanner *m_banner;
    AppTextField *m_itemName;
    AppTextField *m_category;
    AppTextField *m_quantity;
    AppTextField *m_unit;
    AppTextField *m_minimum;
    ExpiryDateField *m_expiry;
    PrimaryButton *m_save;
    bool m_saving = false;
};

// Opens the item form over `context`'s screen: adding without an item, editing with one. True
// once saved; false from the close button; none when dismissed.
QCoro::Task<std::optional<bool>> showStockItemFormDialog(
    AppContainer &container, QWidget *context, std::optional<StockItem> existingItem = std::nullopt);

} // namespace quorvel
