// The stock item form: its checks of the entries, the data it saves, and how it behaves while
// saving, after a failure and with the date picker.

#include "core/di/clock_provider.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/date_picker.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/stock/presentation/stock_item_form_dialog.h"
#include "support/fake_stock_repository.h"
#include "support/test_support.h"

#include <QLineEdit>
#include <QTest>

#include <cmath>

namespace quorvel::test {
namespace {

// ---- the checks and conversions, without a dialog ---------------------------------------------

struct NumberCase
{
    const char *text;
    std::optional<const char *> message; // none: valid
};

TEST(StockItemForm, ValidatesNumbersStrictly)
{
    const NumberCase cases[] = {
        {"", " is required"},
        {"   ", " is required"},
        {"abc", " must be a number."},
        // Not numbers a lab can count, though a lenient parser reads them.
        {"NaN", " must be a number."},
        {"nan", " must be a number."},
        {"Infinity", " must be a number."},
        {"-inf", " must be a number."},
        {"1e400", " must be a number."},
        {"0x10", " must be a number."},
        {"1,5", " must be a number."},
        {"2.5.1", " must be a number."},
        {"-1", " cannot be negative."},
        {"-0.01", " cannot be negative."},
        {"0", std::nullopt},
        {"-0", std::nullopt},
        {"2.5", std::nullopt},
        {" 2.5 ", std::nullopt},
        {".5", std::nullopt},
        {"1e3", std::nullopt},
        {"100", std::nullopt},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QString> message
            = StockItemFormDialog::validateNumber(QString::fromLatin1(c.text), QStringLiteral("Quantity"));
        if (c.message)
            EXPECT_EQ(message, QStringLiteral("Quantity") + QString::fromLatin1(*c.message));
        else
            EXPECT_EQ(message, std::nullopt);
    }
    EXPECT_EQ(StockItemFormDialog::validateNumber(QStringLiteral("x"), QStringLiteral("Minimum stock level")),
        QStringLiteral("Minimum stock level must be a number."));
}

TEST(StockItemForm, BuildsTheFormDataFromTheEntries)
{
    const StockItemFormData data
        = StockItemFormDialog::buildFormData(QStringLiteral("  Pipette Tips "), QStringLiteral("  Consumables "),
            QStringLiteral(" 2.5 "), QStringLiteral(" pcs "), QStringLiteral("1e2"), QDate(2026, 3, 5));
    EXPECT_EQ(data.itemName, QStringLiteral("Pipette Tips"));
    EXPECT_EQ(data.category, QStringLiteral("Consumables"));
    EXPECT_EQ(data.quantity, 2.5);
    EXPECT_EQ(data.unit, QStringLiteral("pcs"));
    EXPECT_EQ(data.minimumStockLevel, 100.0);
    EXPECT_EQ(data.expiryDate, QDate(2026, 3, 5));

    // A blank category is none; "-0" is stored as a plain 0; no date is none.
    const StockItemFormData bare = StockItemFormDialog::buildFormData(QStringLiteral("Lancets"), QStringLiteral("   "),
        QStringLiteral("-0"), QStringLiteral("boxes"), QStringLiteral("0"), std::nullopt);
    EXPECT_EQ(bare.category, std::nullopt);
    EXPECT_EQ(bare.quantity, 0.0);
    EXPECT_FALSE(std::signbit(bare.quantity));
    EXPECT_EQ(bare.expiryDate, std::nullopt);
}

TEST(StockItemForm, FormatsNumbersForEditingSoTheyReadBackTheSame)
{
    const std::pair<double, const char *> cases[] = {{12.0, "12"}, {2.5, "2.5"}, {0.0, "0"}, {-0.0, "0"}, {0.1, "0.1"},
        {1234567.25, "1234567.25"}, {1e-7, "0.0000001"}, {20.0, "20"}};
    for (const auto &[value, text] : cases) {
        SCOPED_TRACE(text);
        const QString formatted = StockItemFormDialog::formatNumber(value);
        EXPECT_EQ(formatted, QString::fromLatin1(text));
        EXPECT_EQ(StockItemFormDialog::validateNumber(formatted, QStringLiteral("Quantity")), std::nullopt);
        EXPECT_EQ(StockItemFormDialog::buildFormData(
                      QStringLiteral("x"), {}, formatted, QStringLiteral("u"), formatted, std::nullopt)
                      .quantity,
            value);
    }
}

// ---- the dialog ------------------------------------------------------------------------------------

StockItem glucose()
{
    return StockItem {QStringLiteral("s-7"), QStringLiteral("Glucose Reagent"), std::nullopt, 12.0, QStringLiteral("L"),
        2.5, QDate(2026, 3, 5)};
}

class StockFormDialogTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        useStock(container, stock);
        container.overrideWithValue<Clock>(clockProvider, clock);
        host = std::make_unique<NavigatorWindow>(QSize(900, 900));
    }
    void TearDown() override
    {
        host.reset();
        UiTest::TearDown();
    }

    // An item being edited is one the stock holds.
    StockItemFormDialog *open(std::optional<StockItem> item = std::nullopt)
    {
        if (item && std::none_of(stock->stored.begin(), stock->stored.end(), [&](const StockItem &i) {
                return i.id == item->id;
            }))
            stock->stored.append(*item);
        answer = detail::startTask(showStockItemFormDialog(container, host->home(), std::move(item)));
        return qobject_cast<StockItemFormDialog *>(host->navigator()->topScreen());
    }

    static void type(AppTextField *field, const QString &text)
    {
        field->editor()->clear();
        QTest::keyClicks(field->editor(), text);
    }

    bool closed()
    {
        return processEventsUntil([this] { return answer->done; });
    }

    AppContainer container;
    std::shared_ptr<FakeStockRepository> stock = std::make_shared<FakeStockRepository>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(QDateTime(QDate(2025, 1, 5), QTime(12, 0)));
    std::unique_ptr<NavigatorWindow> host;
    std::shared_ptr<detail::TaskOutcome<std::optional<bool>>> answer;
};

TEST_F(StockFormDialogTest, AddingStartsEmptyAndEditingShowsTheItem)
{
    StockItemFormDialog *adding = open();
    ASSERT_NE(adding, nullptr);
    EXPECT_EQ(adding->objectName(), QStringLiteral("Add Stock Item"));
    EXPECT_EQ(adding->saveButton()->label(), QStringLiteral("Save Stock Item"));
    for (AppTextField *f : {adding->itemNameField(), adding->categoryField(), adding->quantityField(),
             adding->unitField(), adding->minimumStockField()})
        EXPECT_TRUE(f->text().isEmpty()) << f->label().toStdString();
    EXPECT_EQ(adding->expiryField()->shownText(), QString());
    EXPECT_EQ(adding->expiryField()->box()->editor()->placeholderText(), QStringLiteral("Optional"));
    EXPECT_TRUE(adding->expiryField()->clearButton()->isHidden());
    adding->closeButton()->click();
    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take(), std::optional<bool>(false)) << "the close button answers false";

    StockItemFormDialog *editing = open(glucose());
    ASSERT_NE(editing, nullptr);
    EXPECT_EQ(editing->objectName(), QStringLiteral("Edit Stock Item"));
    EXPECT_EQ(editing->saveButton()->label(), QStringLiteral("Save Changes"));
    EXPECT_EQ(editing->itemNameField()->text(), QStringLiteral("Glucose Reagent"));
    EXPECT_EQ(editing->categoryField()->text(), QString());
    EXPECT_EQ(editing->quantityField()->text(), QStringLiteral("12"));
    EXPECT_EQ(editing->minimumStockField()->text(), QStringLiteral("2.5"));
    EXPECT_EQ(editing->expiryField()->shownText(), QStringLiteral("2026-03-05"));
    EXPECT_FALSE(editing->expiryField()->clearButton()->isHidden());
    QTest::keyClick(host->navigator()->topScreen(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take(), std::nullopt) << "a dismissal answers nothing";
}

TEST_F(StockFormDialogTest, SavesTheTrimmedEntriesAndClosesWithTrue)
{
    StockItemFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    type(form->itemNameField(), QStringLiteral("  Pipette Tips "));
    type(form->categoryField(), QStringLiteral("   "));
    type(form->quantityField(), QStringLiteral(" 2.5"));
    type(form->unitField(), QStringLiteral("pcs "));
    type(form->minimumStockField(), QStringLiteral("0"));
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);

    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take(), std::optional<bool>(true));
    ASSERT_EQ(stock->added.size(), 1);
    EXPECT_EQ(stock->added[0],
        (StockItemFormData {
            QStringLiteral("Pipette Tips"), std::nullopt, 2.5, QStringLiteral("pcs"), 0.0, std::nullopt}));
    const auto &list = container.read(stockControllerProvider)->state();
    ASSERT_TRUE(list.hasValue());
    ASSERT_EQ(list.value().size(), 1);
    EXPECT_EQ(list.value()[0].itemName, QStringLiteral("Pipette Tips"));
}

TEST_F(StockFormDialogTest, InvalidEntriesStopTheSaveWithTheirMessages)
{
    StockItemFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    type(form->quantityField(), QStringLiteral("NaN"));
    type(form->minimumStockField(), QStringLiteral("   "));
    // Invalid entries stop the save before anything is awaited.
    form->saveButton()->click();
    QCoreApplication::processEvents();

    EXPECT_TRUE(stock->added.isEmpty());
    EXPECT_FALSE(answer->done);
    EXPECT_EQ(form->itemNameField()->errorText(), QStringLiteral("Item name is required"));
    EXPECT_EQ(form->categoryField()->errorText(), QString());
    EXPECT_EQ(form->quantityField()->errorText(), QStringLiteral("Quantity must be a number."));
    EXPECT_EQ(form->unitField()->errorText(), QStringLiteral("Unit is required"));
    EXPECT_EQ(form->minimumStockField()->errorText(), QStringLiteral("Minimum stock level is required"));
    EXPECT_FALSE(form->isSaving());
}

TEST_F(StockFormDialogTest, FieldsCheckThemselvesAsTheUserTypes)
{
    StockItemFormDialog *form = open();
    ASSERT_NE(form, nullptr);
    type(form->quantityField(), QStringLiteral("-1"));
    EXPECT_EQ(form->quantityField()->errorText(), QStringLiteral("Quantity cannot be negative."));
    type(form->quantityField(), QStringLiteral("1e400"));
    EXPECT_EQ(form->quantityField()->errorText(), QStringLiteral("Quantity must be a number."));
    type(form->quantityField(), QStringLiteral("3"));
    EXPECT_EQ(form->quantityField()->errorText(), QString());
    EXPECT_EQ(form->itemNameField()->errorText(), QString()) << "an untouched field stays quiet";
}

struct SaveFailureCase
{
    const char *name;
    std::exception_ptr failure;
    QString banner;
};

TEST_F(StockFormDialogTest, AFailedSaveKeepsTheFormOpenWithItsMessage)
{
    const SaveFailureCase cases[] = {
        {"stock failure", std::make_exception_ptr(StockFailure(stock_failure::kUpdate)), stock_failure::kUpdate},
        {"any other error", std::make_exception_ptr(std::runtime_error("socket closed")),
            QStringLiteral("Unable to save this stock item. Please try again.")},
    };
    for (const SaveFailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        stock->updateFailure = c.failure;
        StockItemFormDialog *form = open(glucose());
        ASSERT_NE(form, nullptr);
        type(form->unitField(), QStringLiteral("ml"));
        form->saveButton()->click();
        ASSERT_TRUE(processEventsUntil([form] { return form->errorMessage().has_value(); }));

        EXPECT_EQ(form->errorMessage(), c.banner);
        EXPECT_FALSE(answer->done);
        EXPECT_FALSE(form->isSaving());
        EXPECT_FALSE(form->saveButton()->isLoading());
        EXPECT_TRUE(form->unitField()->isEnabled());
        EXPECT_EQ(form->unitField()->text(), QStringLiteral("ml")) << "the entries stay";
        const auto &list = container.read(stockControllerProvider)->state();
        EXPECT_TRUE(list.hasValue() && list.value() == stock->stored) << "the list is untouched";

        // A second try that works clears the banner and closes.
        stock->updateFailure = nullptr;
        form->saveButton()->click();
        ASSERT_TRUE(closed());
        EXPECT_EQ(answer->take(), std::optional<bool>(true));
    }
}

TEST_F(StockFormDialogTest, WhileSavingNothingCanBeChangedOrPressedTwice)
{
    stock->gate.emplace();
    StockItemFormDialog *form = open(glucose());
    ASSERT_NE(form, nullptr);
    form->saveButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return stock->updated.size() == 1; }));

    EXPECT_TRUE(form->isSaving());
    EXPECT_TRUE(form->saveButton()->isLoading());
    for (QWidget *w : {static_cast<QWidget *>(form->itemNameField()), static_cast<QWidget *>(form->quantityField()),
             static_cast<QWidget *>(form->expiryField()), static_cast<QWidget *>(form->closeButton())})
        EXPECT_FALSE(w->isEnabled());
    // A save while one runs returns at once, before anything is awaited.
    form->saveButton()->click();
    QTest::keyClick(form->minimumStockField()->editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(stock->updated.size(), 1);

    stock->gate->setValue();
    ASSERT_TRUE(closed());
    EXPECT_EQ(answer->take(), std::optional<bool>(true));
}

TEST_F(StockFormDialogTest, ClearingTheExpiryDateAndCategorySavesNeither)
{
    StockItem item = glucose();
    item.category = QStringLiteral("Reagents");
    StockItemFormDialog *form = open(item);
    ASSERT_NE(form, nullptr);
    QTest::mouseClick(form->expiryField()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(form->expiryField()->shownText(), QString());
    EXPECT_TRUE(form->expiryField()->clearButton()->isHidden());
    type(form->categoryField(), QString());
    form->saveButton()->click();

    ASSERT_TRUE(closed());
    ASSERT_EQ(stock->updated.size(), 1);
    EXPECT_EQ(stock->updated[0].first, QStringLiteral("s-7"));
    EXPECT_EQ(stock->updated[0].second.expiryDate, std::nullopt);
    EXPECT_EQ(stock->updated[0].second.category, std::nullopt);
}

struct PickerCase
{
    const char *name;
    std::optional<QDate> stored;
    QDate startsOn;
};

TEST_F(StockFormDialogTest, TheDatePickerOffersFiveYearsBackAndTenAhead)
{
    const QDate today(2025, 1, 5);
    const QDate first = today.addDays(-1825);
    const QDate last = today.addDays(3650);
    const PickerCase cases[] = {
        {"no date yet: half a year ahead", std::nullopt, today.addDays(180)},
        {"the stored date", QDate(2026, 3, 5), QDate(2026, 3, 5)},
        // Stored before the offered range: the picker opens on its first day.
        {"a date long past", QDate(2001, 2, 3), first},
        {"a date far ahead", QDate(2040, 1, 1), last},
    };
    for (const PickerCase &c : cases) {
        SCOPED_TRACE(c.name);
        StockItem item = glucose();
        item.expiryDate = c.stored;
        StockItemFormDialog *form = open(item);
        ASSERT_NE(form, nullptr);
        QTest::mouseClick(form->expiryField()->box()->editor(), Qt::LeftButton);
        auto *picker = dynamic_cast<DatePickerCard *>(host->navigator()->topScreen());
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->firstDate(), first);
        EXPECT_EQ(picker->lastDate(), last);
        EXPECT_EQ(picker->selectedDate(), c.startsOn);

        picker->calendar()->setSelectedDate(QDate(2027, 8, 9));
        QTest::mouseClick(picker->findChild<AppButton *>(QStringLiteral("ok")), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([form] { return form->expiryField()->date() == QDate(2027, 8, 9); }));
        EXPECT_EQ(form->expiryField()->shownText(), QStringLiteral("2027-08-09"));

        // Cancelling the picker changes nothing.
        QTest::mouseClick(form->expiryField()->box(), Qt::LeftButton, {}, QPoint(10, 10));
        picker = dynamic_cast<DatePickerCard *>(host->navigator()->topScreen());
        ASSERT_NE(picker, nullptr);
        QTest::mouseClick(picker->findChild<AppButton *>(QStringLiteral("cancel")), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([this, form] { return host->navigator()->topScreen() == form; }));
        EXPECT_EQ(form->expiryField()->date(), QDate(2027, 8, 9));

        form->closeButton()->click();
        ASSERT_TRUE(closed());
    }
}

} // namespace
} // namespace quorvel::test
