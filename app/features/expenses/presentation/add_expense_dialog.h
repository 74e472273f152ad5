#pragma once

#include "core/di/app_container.h"
#include "core/widgets/dialogs.h"
#include "features/expenses/domain/expense.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quorvel {

class AppButton;
class AppTextArea;
class AppTextField;
class DropdownBox;
class ExpensesController;
class PrimaryButton;

// Records one expense: amount, category (a typed name under "Other"), an optional note and the
// moment of spending, the moment the dialog opened unless the date or time buttons change it.
// It closes once the expense is stored and stays open with the entries and the failure's
// message when it fails.
class AddExpenseDialog : public DialogCard
{
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static inline const QStringList kCategories {QStringLiteral("Rent"), QStringLiteral("Salaries"),
        QStringLiteral("Reagents & Consumables"), QStringLiteral("Equipment & Maintenance"),
        QStringLiteral("Utilities"), QStringLiteral("Marketing"), QStringLiteral("Travel"),
        QStringLiteral("Miscellaneous"), QStringLiteral("Other")};

    AddExpenseDialog(AppContainer &container, QWidget *parent = nullptr);

    // "Enter a valid amount" unless the trimmed text is a number above 0.
    static std::optional<QString> validateAmount(const QString &text);
    // 7 March 2026 reads 3/7/2026.
    static QString dateText(const QDate &date);

    QCoro::Task<> handleSave();
    QCoro::Task<> pickDate();
    QCoro::Task<> pickTime();

    QDateTime chosenDateTime() const { return m_chosen; }
    void setChosenDateTime(const QDateTime &chosen);
    bool isSaving() const { return m_saving; }
    std::optional<QString> errorText() const;

    AppTextField *amountField() const { return m_amount; }
    DropdownBox *categoryBox() const { return m_category; }
    AppTextField *categoryNameField() const { return m_categoryName; }
    AppTextArea *noteField() const { return m_note; }
    AppButton *dateButton() const { return m_dateButton; }
    AppButton *timeButton() const { return m_timeButton; }
    PrimaryButton *saveButton() const { return m_save; }
    AppButton *cancelButton() const { return m_cancel; }

private:
    void setSaving(bool saving);
    void refreshChosen();

    AppContainer &m_container;
    ProviderWatch<ExpensesController> m_watch;
    QDateTime m_chosen;
    AppTextField *m_amount;
    DropdownBox *m_category;
    AppTextField *m_categoryName;
    AppTextArea *m_note;
    AppButton *m_dateButton;
    AppButton *m_timeButton;
    QLabel *m_error;
    AppButton *m_cancel;
    PrimaryButton *m_save;
    bool m_saving = false;
};

// Shows the add-expense dialog over `context`'s screen; completes when it closes.
QCoro::Task<> showAddExpenseDialog(AppContainer &container, QWidget *context);

} // namespace quorvel
