#include "features/tests/presentation/test_form_dialog.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/validators.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/stock/presentation/stock_providers.h"
#include "features/tests/domain/test_template_merge.h"
#include "features/tests/presentation/test_failures.h"
#include "features/tests/presentation/test_template_picker.h"
#include "features/tests/presentation/tests_providers.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <array>

namespace quorvel {

namespace {

constexpr int kFieldGap = 16;
constexpr int kPadding = 24;

const QString kSaveFailed = QStringLiteral("Unable to save this test. Please try again.");

AppTextField *makeField(const QString &label, const QString &hint, const QString &text, QWidget *parent)
{
    auto *field = new AppTextField(label, parent);
    field->setHint(hint);
    field->setText(text);
    field->setTextInputAction(InputAction::Next);
    return field;
}

// Two widgets side by side, equal widths.
QHBoxLayout *pair(QWidget *left, QWidget *right)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(left, 1, Qt::AlignTop);
    row->addWidget(right, 1, Qt::AlignTop);
    return row;
}

// "Parameters" with its two actions on one row; where the row is too narrow for all three
// whole, the actions move to a line of their own below.
class ParametersHeader : public QWidget
{
public:
    ParametersHeader(QLabel *title, AppButton *first, AppButton *second, QWidget *parent)
        : QWidget(parent)
        , m_title(title)
        , m_actions {first, second}
    {
        for (QWidget *widget :
            {static_cast<QWidget *>(title), static_cast<QWidget *>(first), static_cast<QWidget *>(second)})
            widget->setParent(this);
        for (AppButton *button : m_actions)
            button->setPadding(QMargins(8, 10, 8, 10));
        arrange(false);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const int needed = m_title->sizeHint().width() + m_actions[0]->sizeHint().width()
            + m_actions[1]->sizeHint().width() + 2 * kGap;
        const bool stacked = width() < needed;
        if (stacked != m_stacked)
            arrange(stacked);
    }

private:
    static constexpr int kGap = 4;

    void arrange(bool stacked)
    {
        m_stacked = stacked;
        delete layout();
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(kGap);
        grid->setVerticalSpacing(0);
        if (stacked) {
            grid->addWidget(m_title, 0, 0, 1, 3);
            grid->addWidget(m_actions[0], 1, 0);
            grid->addWidget(m_actions[1], 1, 1);
            grid->setColumnStretch(2, 1); // the actions keep to the left
        } else {
            grid->addWidget(m_title, 0, 0);
            grid->addWidget(m_actions[0], 0, 1);
            grid->addWidget(m_actions[1], 0, 2);
            grid->setColumnStretch(0, 1);
        }
    }

    QLabel *m_title;
    std::array<AppButton *, 2> m_actions;
    bool m_stacked = false;
};

} // namespace

// ---- ParameterRow -----------------------------------------------------------------------------

ParameterRow::ParameterRow(int position, const ParameterEntries &entries, QWidget *parent)
    : QWidget(parent)
    , m_position(position)
    , m_heading(makeLabel(QString(), AppTextStyles::fieldLabel().withSize(14), this))
    , m_remove(new AppIconButton(QStringLiteral("remove_circle_outline_rounded"), AppTheme::dangerRed,
          QStringLiteral("Remove parameter"), this))
    , m_name(makeField(QStringLiteral("Parameter Name *"), QStringLiteral("e.g. Hemoglobin"), entries.name, this))
    , m_unit(makeField(QStringLiteral("Unit"), QStringLiteral("e.g. g/dL"), entries.unit, this))
    , m_normalRange(makeField(QStringLiteral("Normal Range"), QStringLiteral("e.g. 13-17"), entries.normalRange, this))
    , m_maleRange(makeField(QStringLiteral("Male Range"), QStringLiteral("Optional"), entries.maleRange, this))
    , m_femaleRange(makeField(QStringLiteral("Female Range"), QStringLiteral("Optional"), entries.femaleRange, this))
{
    setObjectName(QStringLiteral("ParameterRow"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 8, 14);
    column->setSpacing(0);
    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->addWidget(m_heading, 1);
    heading->addWidget(m_remove);
    column->addLayout(heading);
    column->addSpacing(4);
    auto *fields = new QVBoxLayout;
    fields->setContentsMargins(0, 0, 6, 0);
    fields->setSpacing(12);
    fields->addWidget(m_name);
    fields->addLayout(pair(m_unit, m_normalRange));
    fields->addLayout(pair(m_maleRange, m_femaleRange));
    column->addLayout(fields);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setPosition(position);
    connect(m_remove, &QAbstractButton::clicked, this, [this] { Q_EMIT removeRequested(this); });
}

ParameterEntries ParameterRow::entries() const
{
    return {m_name->text(), m_unit->text(), m_normalRange->text(), m_maleRange->text(), m_femaleRange->text()};
}

void ParameterRow::setPosition(int position)
{
    m_position = position;
    m_heading->setText(QStringLiteral("Parameter ") + QString::number(position));
}

void ParameterRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRoundedBox(painter, QRectF(rect()), 12, AppTheme::lightFill, AppTheme::border);
}

// ---- StatusToggle -----------------------------------------------------------------------------

StatusToggle::StatusToggle(bool value, QWidget *parent)
    : QWidget(parent)
    , m_state(new QLabel(this))
    , m_switch(new AppSwitch(this))
    , m_box(new QWidget(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(makeLabel(QStringLiteral("Status"), AppTextStyles::fieldLabel(), this));
    auto *row = new QHBoxLayout(m_box);
    row->setContentsMargins(AppTheme::inputPaddingH, 8, 12, 8);
    m_state->setParent(m_box);
    m_switch->setParent(m_box);
    row->addWidget(m_state, 1);
    row->addWidget(m_switch);
    column->addWidget(m_box);
    m_switch->setChecked(value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
        refresh();
        Q_EMIT changed(on);
    });
    refresh();
}

bool StatusToggle::value() const
{
    return m_switch->isChecked();
}

void StatusToggle::setValue(bool value)
{
    m_switch->setChecked(value);
}

QString StatusToggle::stateText() const
{
    return m_state->text();
}

void StatusToggle::refresh()
{
    if (value()) {
        m_state->setText(QStringLiteral("Active"));
        AppTextStyles::body().withWeight(600).withColor(AppTheme::successGreen).applyTo(m_state);
    } else {
        m_state->setText(QStringLiteral("Inactive"));
        AppTextStyles::body().withColor(AppTheme::muted).applyTo(m_state);
    }
}

void StatusToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRoundedBox(painter, QRectF(m_box->geometry()), AppTheme::inputRadius, QColor(), AppTheme::border);
}

// ---- StockLinkSection -------------------------------------------------------------------------

StockLinkSection::StockLinkSection(
    StockLinkMode mode, const QString &selected, const QString &quantity, QWidget *parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_selected(selected)
    , m_loading(new ProgressSpinner(20, 2.4, AppTheme::brandBlue, this))
    , m_caption(makeLabel(QString(), AppTextStyles::caption(), this, true))
    , m_choice(new QWidget(this))
    , m_dropdown(new DropdownBox(m_choice))
    , m_quantityHolder(new QWidget(m_choice))
    , m_quantity(new AppTextField(QStringLiteral("Qty per Test"), m_quantityHolder))
{
    setObjectName(QStringLiteral("StockLinkSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeLabel(QStringLiteral("Auto-Deduct Stock"), AppTextStyles::fieldLabel().withSize(14), this));
    column->addSpacing(4);
    column->addWidget(makeLabel(QStringLiteral("When a report for this test is completed, automatically deduct the "
                                               "quantity below from the linked stock item."),
        AppTextStyles::caption(), this, true));
    column->addSpacing(12);
    column->addWidget(m_loading, 0, Qt::AlignLeft);
    column->addWidget(m_caption);

    auto *dropdownColumn = new QWidget(m_choice);
    auto *dropdownLayout = new QVBoxLayout(dropdownColumn);
    dropdownLayout->setContentsMargins(0, 0, 0, 0);
    dropdownLayout->setSpacing(6);
    dropdownLayout->addWidget(makeLabel(QStringLiteral("Stock item"), AppTextStyles::fieldLabel(), dropdownColumn));
    dropdownLayout->addWidget(m_dropdown);
    m_quantity->setHint(QStringLiteral("e.g. 1"));
    m_quantity->setKeyboardType(InputKind::Number);
    m_quantity->setTextInputAction(InputAction::Next);
    m_quantity->setText(quantity);
    m_quantity->setValidator([](const QString &text) { return validateQuantity(text); });
    auto *quantityLayout = new QVBoxLayout(m_quantityHolder);
    quantityLayout->setContentsMargins(0, 0, 0, 0);
    quantityLayout->addWidget(m_quantity);
    // The quantity's third of the row stays empty while no item is chosen.
    QSizePolicy holderPolicy = m_quantityHolder->sizePolicy();
    holderPolicy.setRetainSizeWhenHidden(true);
    m_quantityHolder->setSizePolicy(holderPolicy);
    auto *row = new QHBoxLayout(m_choice);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(dropdownColumn, 2, Qt::AlignTop);
    row->addWidget(m_quantityHolder, 1, Qt::AlignTop);
    column->addWidget(m_choice);

    connect(m_dropdown, &QComboBox::activated, this, &StockLinkSection::choose);

    if (mode == StockLinkMode::kept) {
        m_shows = Shows::kept;
        m_loading->hide();
        m_choice->hide();
        m_caption->setText(QStringLiteral("The linked stock item could not be read right now, so it is kept as it "
                                          "is."));
        return;
    }
    setStockState(AsyncValue<QList<StockItem>>::loading());
}

void StockLinkSection::setStockState(const AsyncValue<QList<StockItem>> &state)
{
    if (m_mode == StockLinkMode::kept)
        return;
    if (state.hasError()) {
        m_shows = Shows::error;
        m_caption->setText(QStringLiteral("Unable to load stock items right now."));
    } else if (!state.hasValue()) {
        m_shows = Shows::loading;
    } else if (state.value().isEmpty()) {
        m_shows = Shows::noItems;
        m_caption->setText(QStringLiteral("No stock items yet \u2014 add one in Lab Stock to enable auto-deduction."));
    } else {
        m_shows = Shows::items;
        m_dropdown->clear();
        m_dropdown->addItem(QStringLiteral("None"), kNoStockItem);
        for (const StockItem &item : state.value())
            m_dropdown->addItem(item.itemName, item.id);
    }
    m_loading->setVisible(m_shows == Shows::loading);
    m_caption->setVisible(m_shows == Shows::error || m_shows == Shows::noItems);
    m_choice->setVisible(m_shows == Shows::items);
    // An item that is not in the list shows as "None" but stays chosen.
    m_dropdown->setCurrentIndex(qMax(0, m_dropdown->indexOfValue(m_selected)));
    refreshQuantity();
}

void StockLinkSection::select(const QString &value)
{
    const int index = m_dropdown->indexOfValue(value);
    if (index < 0)
        return;
    m_dropdown->setCurrentIndex(index);
    choose(index);
}

void StockLinkSection::choose(int index)
{
    const QString value = m_dropdown->itemData(index).toString();
    m_selected = value.isEmpty() ? kNoStockItem : value;
    refreshQuantity();
}

QString StockLinkSection::quantity() const
{
    return m_quantity->text();
}

bool StockLinkSection::showsQuantity() const
{
    return m_shows == Shows::items && m_selected != kNoStockItem;
}

bool StockLinkSection::validate()
{
    return !showsQuantity() || m_quantity->validate();
}

QString StockLinkSection::captionText() const
{
    return m_caption->isHidden() ? QString() : m_caption->text();
}

void StockLinkSection::refreshQuantity()
{
    m_quantityHolder->setVisible(showsQuantity());
}

// ---- TestFormDialog ---------------------------------------------------------------------------

TestFormDialog::TestFormDialog(AppContainer &container, std::optional<LabTest> existingTest, QWidget *parent)
    : DialogCard(kMaxWidth, parent)
    , m_container(container)
    , m_existing(std::move(existingTest))
    , m_tests(std::make_unique<ProviderWatch<TestsController>>(container, testsControllerProvider))
{
    setObjectName(QStringLiteral("testForm"));
    const bool offline = container.read(activeDataModeProvider)->mode() == DataMode::offline;
    buildForm(TestFormEntries::initial(m_existing, offline));
}

TestFormDialog::~TestFormDialog() = default;

void TestFormDialog::buildForm(const TestFormEntries &initial)
{
    m_stockMode = initial.stockMode;
    // The title row stays in view; the form scrolls under it.
    header()->setContentsMargins(kPadding, 16, 12, 8);
    const FormTitleRow titleRow = addFormTitleRow(this, header(),
        isEditing() ? QStringLiteral("Edit Test") : QStringLiteral("Add Test"), [this] { close(QVariant(false)); });
    m_title = titleRow.title;
    m_close = titleRow.close;
    body()->setContentsMargins(kPadding, 8, kPadding, 16);
    footer()->setContentsMargins(kPadding, 8, kPadding, kPadding);

    m_form = new QWidget(this);
    auto *column = new QVBoxLayout(m_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_banner = new InlineErrorBanner(m_form, 16);
    column->addWidget(m_banner);

    m_name
        = makeField(QStringLiteral("Test Name *"), QStringLiteral("e.g. Complete Blood Count"), initial.name, m_form);
    m_name->setPrefixIcon(QStringLiteral("science_outlined"));
    m_name->setValidator([](const QString &text) { return Validators::name(text, QStringLiteral("Test name")); });
    column->addWidget(m_name);
    column->addSpacing(kFieldGap);

    m_shortName = makeField(QStringLiteral("Short Name"), QStringLiteral("e.g. CBC"), initial.shortName, m_form);
    m_price = makeField(QStringLiteral("Price"), QStringLiteral("e.g. 1500"), initial.price, m_form);
    m_price->setKeyboardType(InputKind::Number);
    m_price->setPrefixIcon(QStringLiteral("payments_outlined"));
    m_price->setValidator([](const QString &text) { return validatePrice(text); });
    column->addLayout(pair(m_shortName, m_price));
    column->addSpacing(kFieldGap);

    m_sampleType = makeField(
        QStringLiteral("Sample Type"), QStringLiteral("e.g. Blood, Urine, Swab"), initial.sampleType, m_form);
    m_sampleType->setPrefixIcon(QStringLiteral("water_drop_outlined"));
    column->addWidget(m_sampleType);
    column->addSpacing(kFieldGap);

    m_status = new StatusToggle(initial.isActive, m_form);
    column->addWidget(m_status);
    column->addSpacing(20);

    // Offline, links are not stored, so none is offered.
    if (initial.stockMode != StockLinkMode::absent) {
        m_stock = new StockLinkSection(initial.stockMode, initial.selectedStockItemId, initial.quantity, m_form);
        column->addWidget(m_stock);
        column->addSpacing(20);
    }
    // A kept link offers no choice, so it needs no stock list either.
    if (initial.stockMode == StockLinkMode::editable) {
        m_stockItems = std::make_unique<ProviderWatch<StockController>>(
            m_container, stockControllerProvider, [this] { watchStock(); });
        watchStock();
    }

    m_template = new AppButton(
        QStringLiteral("Template"), AppButton::Variant::Text, QStringLiteral("auto_awesome_rounded"), m_form);
    m_addParameter = new AppButton(
        QStringLiteral("Add Parameter"), AppButton::Variant::Text, QStringLiteral("add_rounded"), m_form);
    column->addWidget(new ParametersHeader(
        makeLabel(QStringLiteral("Parameters"), AppTextStyles::body().withWeight(600).withSize(15)), m_template,
        m_addParameter, m_form));
    column->addSpacing(8);

    m_noParameters = makeLabel(QStringLiteral("No parameters yet. Add one to record a reference range (e.g. "
                                              "Hemoglobin, g/dL, 13-17)."),
        AppTextStyles::caption(), m_form, true);
    column->addWidget(m_noParameters);
    m_rowsHost = new QWidget(m_form);
    auto *rows = new QVBoxLayout(m_rowsHost);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    column->addWidget(m_rowsHost);
    body()->addWidget(m_form);

    m_save = new PrimaryButton(
        isEditing() ? QStringLiteral("Save Changes") : QStringLiteral("Save Test"),
        [this] { fireAndForget(handleSave(), QStringLiteral("TestFormDialog: save")); }, this);
    footer()->addWidget(m_save);

    for (const ParameterEntries &row : initial.parameters)
        addParameterRow(row);
    refreshRows();

    connect(m_addParameter, &QAbstractButton::clicked, this, [this] { addParameterRow(); });
    connect(m_template, &QAbstractButton::clicked, this,
        [this] { fireAndForget(handleLoadTemplate(), QStringLiteral("TestFormDialog: load template")); });
}

QString TestFormDialog::title() const
{
    return m_title->text();
}

std::optional<QString> TestFormDialog::errorMessage() const
{
    return m_banner->message();
}

int TestFormDialog::heightForWidth(int width) const
{
    return qMin(DialogCard::heightForWidth(width), kMaxHeight);
}

QSize TestFormDialog::sizeHint() const
{
    return QSize(preferredWidth(), heightForWidth(preferredWidth()));
}

void TestFormDialog::addParameterRow(const ParameterEntries &entries)
{
    auto *row = new ParameterRow(int(m_rows.size()) + 1, entries, m_rowsHost);
    connect(row, &ParameterRow::removeRequested, this, &TestFormDialog::removeParameterRow);
    m_rowsHost->layout()->addWidget(row);
    m_rows.append(row);
    refreshRows();
}

void TestFormDialog::removeParameterRow(ParameterRow *row)
{
    if (!m_rows.removeOne(row))
        return;
    row->hide();
    row->deleteLater();
    for (int i = 0; i < m_rows.size(); ++i)
        m_rows[i]->setPosition(i + 1);
    refreshRows();
}

void TestFormDialog::refreshRows()
{
    m_noParameters->setVisible(m_rows.isEmpty());
    m_rowsHost->setVisible(!m_rows.isEmpty());
}

TestFormEntries TestFormDialog::entries() const
{
    TestFormEntries entries;
    entries.name = m_name->text();
    entries.shortName = m_shortName->text();
    entries.price = m_price->text();
    entries.sampleType = m_sampleType->text();
    entries.isActive = m_status->value();
    entries.stockMode = m_stockMode;
    if (m_stock) {
        entries.selectedStockItemId = m_stock->selectedStockItemId();
        entries.quantity = m_stock->quantity();
    }
    for (const ParameterRow *row : m_rows)
        entries.parameters.append(row->entries());
    return entries;
}

void TestFormDialog::mergeTemplate(const TestTemplate &testTemplate)
{
    TestFormValues form {m_name->text(), m_shortName->text(), m_sampleType->text(), {}};
    for (const ParameterRow *row : std::as_const(m_rows)) {
        const ParameterEntries entries = row->entries();
        const auto text
            = [](const QString &value) { return value.isEmpty() ? std::nullopt : std::optional<QString>(value); };
        form.parameters.append(TestParameter {entries.name, text(entries.unit), text(entries.normalRange),
            text(entries.maleRange), text(entries.femaleRange)});
    }
    const TestFormValues merged = mergeTemplateIntoForm(form, testTemplate);
    for (auto [field, value] : {std::pair {m_name, merged.name}, std::pair {m_shortName, merged.shortName},
             std::pair {m_sampleType, merged.sampleType}}) {
        if (field->text() != value)
            field->setText(value);
    }
    // Rows already there are never changed; the new ones follow them.
    for (qsizetype i = form.parameters.size(); i < merged.parameters.size(); ++i)
        addParameterRow(ParameterEntries::from(merged.parameters[i]));
}

void TestFormDialog::watchStock()
{
    // A rebuilt controller (a new session) is a new object.
    disconnect(m_stockConnection);
    std::shared_ptr<StockController> stock = m_stockItems->get();
    m_stockConnection = connect(
        stock.get(), &StockController::changed, this, [this] { m_stock->setStockState(m_stockItems->get()->state()); });
    m_stock->setStockState(stock->state());
}

void TestFormDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_form->setEnabled(!saving);
    m_close->setEnabled(!saving);
    m_save->setLoading(saving);
}

QCoro::Task<> TestFormDialog::handleSave()
{
    if (m_saving)
        co_return;
    // Every field shows its message, not only the first that fails.
    bool valid = m_name->validate();
    valid = m_price->validate() && valid;
    if (m_stock)
        valid = m_stock->validate() && valid;
    if (!valid)
        co_return;

    setSaving(true);
    m_banner->clear();
    const TestFormData data = buildTestFormData(entries());
    QPointer<TestFormDialog> self(this);
    // Held here, so the save runs on when the dialog is dismissed meanwhile.
    std::shared_ptr<TestsController> controller = m_tests->get();
    QCoro::Task<std::optional<QString>> saving
        = failureOf(m_existing ? controller->updateTest(m_existing->id, data) : controller->addTest(data), kSaveFailed);
    const std::optional<QString> failure = co_await std::move(saving);
    if (!self)
        co_return;
    if (!failure) {
        close(QVariant(true));
        co_return;
    }
    setSaving(false);
    m_banner->setMessage(*failure);
}

QCoro::Task<> TestFormDialog::handleLoadTemplate()
{
    QPointer<TestFormDialog> self(this);
    QCoro::Task<std::optional<TestTemplate>> picking = showTestTemplatePicker(this);
    const std::optional<TestTemplate> chosen = co_await std::move(picking);
    if (!self || !chosen)
        co_return;
    mergeTemplate(*chosen);
}

QCoro::Task<std::optional<bool>> showTestFormDialog(
    AppContainer &container, QWidget *context, std::optional<LabTest> existingTest)
{
    DialogOptions options;
    options.name = QStringLiteral("testForm");
    auto *dialog = new TestFormDialog(container, std::move(existingTest));
    QCoro::Task<RouteResult> showing = showAppDialog(context, dialog, options);
    const RouteResult result = co_await std::move(showing);
    if (!result || !result->canConvert<bool>())
        co_return std::nullopt;
    co_return result->toBool();
}

} // namespace quorvel
