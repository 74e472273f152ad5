#pragma once

#include "core/di/app_container.h"
#include "core/di/async_value.h"
#include "core/widgets/dialogs.h"
#include "features/stock/domain/stock_item.h"
#include "features/tests/domain/lab_test.h"
#include "features/tests/domain/standard_test_templates.h"
#include "features/tests/presentation/test_form_entries.h"

#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quorvel {

class AppButton;
class DropdownBox;
class AppIconButton;
class AppSwitch;
class AppTextField;
class InlineErrorBanner;
class PrimaryButton;
class StockController;
class TestsController;

// One parameter of the form: its name, unit and the three reference ranges.
class ParameterRow : public QWidget
{
    Q_OBJECT
public:
    ParameterRow(int position, const ParameterEntries &entries, QWidget *parent = nullptr);

    ParameterEntries entries() const;
    int position() const { return m_position; }
    void setPosition(int position);
    AppTextField *nameField() const { return m_name; }
    AppTextField *unitField() const { return m_unit; }
    AppIconButton *removeButton() const { return m_remove; }

Q_SIGNALS:
    void removeRequested(quorvel::ParameterRow *row);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_position;
    QLabel *m_heading;
    AppIconButton *m_remove;
    AppTextField *m_name;
    AppTextField *m_unit;
    AppTextField *m_normalRange;
    AppTextField *m_maleRange;
    AppTextField *m_femaleRange;
};

// "Status": a bordered box with "Active" or "Inactive" and a switch.
class StatusToggle : public QWidget
{
    Q_OBJECT
public:
    explicit StatusToggle(bool value, QWidget *parent = nullptr);

    bool value() const;
    void setValue(bool value);
    AppSwitch *switchButton() const { return m_switch; }
    QString stateText() const;

Q_SIGNALS:
    void changed(bool value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QLabel *m_state;
    AppSwitch *m_switch;
    QWidget *m_box;
};

// "Auto-Deduct Stock": the stock item a completed report of the test deducts from, and how much.
// Online only; a link that could not be read is shown as kept, not offered for change.
class StockLinkSection : public QWidget
{
    Q_OBJECT
public:
    // What the section shows below its caption.
    enum class Shows { loading, error, noItems, items, kept };

    StockLinkSection(StockLinkMode mode, const QString &selected, const QString &quantity, QWidget *parent = nullptr);

    // Follows the stock list: loading, failed, empty or the items to choose from.
    void setStockState(const AsyncValue<QList<StockItem>> &state);

    Shows shows() const { return m_shows; }
    QString selectedStockItemId() const { return m_selected; }
    void select(const QString &value);
    QString quantity() const;
    bool showsQuantity() const;
    // Checks the quantity when it is shown.
    bool validate();
    DropdownBox *dropdown() const { return m_dropdown; }
    AppTextField *quantityField() const { return m_quantity; }
    QString captionText() const;

private:
    void choose(int index);
    void refreshQuantity();

    StockLinkMode m_mode;
    Shows m_shows = Shows::loading;
    QString m_selected;
    QWidget *m_loading;
    QLabel *m_caption;
    QWidget *m_choice;
    DropdownBox *m_dropdown;
    QWidget *m_quantityHolder;
    AppTextField *m_quantity;
};

// Adds a test to the catalogue or edits one. Saving hands a TestFormData to the tests controller;
// the dialog closes with true once it is stored, and keeps every entry with a red banner when
// storing fails.
class TestFormDialog : public DialogCard
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 560;
    static constexpr int kMaxHeight = 720;

    TestFormDialog(AppContainer &container, std::optional<LabTest> existingTest, QWidget *parent = nullptr);
    ~TestFormDialog() override;

    bool isEditing() const { return m_existing.has_value(); }
    bool isSaving() const { return m_saving; }

    // "Save Test" / "Save Changes".
    QCoro::Task<> handleSave();
    // "Template": merges a chosen standard template into the form.
    QCoro::Task<> handleLoadTemplate();
    void addParameterRow(const ParameterEntries &entries = {});
    void removeParameterRow(ParameterRow *row);

    // The form as typed.
    TestFormEntries entries() const;
    // Merges a standard template into the form as it stands: blank texts take the template's,
    // and parameters new to the rows are appended.
    void mergeTemplate(const TestTemplate &testTemplate);

    QString title() const;
    std::optional<QString> errorMessage() const;
    AppTextField *nameField() const { return m_name; }
    AppTextField *shortNameField() const { return m_shortName; }
    AppTextField *priceField() const { return m_price; }
    AppTextField *sampleTypeField() const { return m_sampleType; }
    StatusToggle *statusToggle() const { return m_status; }
    StockLinkSection *stockSection() const { return m_stock; }
    QList<ParameterRow *> parameterRows() const { return m_rows; }
    QLabel *noParametersCaption() const { return m_noParameters; }
    AppButton *templateButton() const { return m_template; }
    AppButton *addParameterButton() const { return m_addParameter; }
    AppIconButton *closeButton() const { return m_close; }
    PrimaryButton *saveButton() const { return m_save; }

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void buildForm(const TestFormEntries &initial);
    void setSaving(bool saving);
    void watchStock();
    void refreshRows();

    AppContainer &m_container;
    std::optional<LabTest> m_existing;
    std::unique_ptr<ProviderWatch<TestsController>> m_tests;
    std::unique_ptr<ProviderWatch<StockController>> m_stockItems;
    QMetaObject::Connection m_stockConnection;
    bool m_saving = false;
    StockLinkMode m_stockMode = StockLinkMode::editable;
    QWidget *m_form = nullptr;
    InlineErrorBanner *m_banner = nullptr;
    AppTextField *m_name = nullptr;
    AppTextField *m_shortName = nullptr;
    AppTextField *m_price = nullptr;
    AppTextField *m_sampleType = nullptr;
    StatusToggle *m_status = nullptr;
    StockLinkSection *m_stock = nullptr;
    QWidget *m_rowsHost = nullptr;
    QList<ParameterRow *> m_rows;
    QLabel *m_noParameters = nullptr;
    AppButton *m_template = nullptr;
    AppButton *m_addParameter = nullptr;
    AppIconButton *m_close = nullptr;
    PrimaryButton *m_save = nullptr;
    QLabel *m_title = nullptr;
};

// Shows the test form modally over `context`'s screen: true once the test was saved, false when
// closed with its close button, nothing when dismissed by a tap outside it.
QCoro::Task<std::optional<bool>> showTestFormDialog(
    AppContainer &container, QWidget *context, std::optional<LabTest> existingTest = std::nullopt);

} // namespace quorvel
