#include "features/stock/presentation/stock_item_form_dialog.h"

#include "core/async/shared_task.h"
#include "core/di/clock_provider.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/numbers.h"
#include "core/utils/validators.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/date_picker.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/stock/presentation/stock_providers.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

namespace {

constexpr int kFieldGap = 16;
const QString kSaveFailed = QStringLiteral("Unable to save this stock item. Please try again.");

// A number the validator accepted; -0 becomes 0.
double numberOf(const QString &text)
{
    return parseDecimal(text.trimmed()).value_or(0.0) + 0.0;
}

} // namespace

// ---- ExpiryDateField -----------------------------------------------------------------------------

ExpiryDateField::ExpiryDateField(QWidget *parent)
    : QWidget(parent)
    , m_box(new InputBox(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeLabel(QStringLiteral("Expiry Date"), AppTextStyles::fieldLabel(), this));
    layout->addSpacing(6);
    layout->addWidget(m_box);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    QLineEdit *editor = m_box->editor();
    editor->setReadOnly(true);
    editor->setPlaceholderText(QStringLiteral("Optional"));
    editor->setCursor(Qt::PointingHandCursor);
    editor->installEventFilter(this);
    m_box->setCursor(Qt::PointingHandCursor);
    m_box->installEventFilter(this);
    setFocusProxy(editor);

    // Both stay with the box; the one that fits the date shows.
    auto *suffix = new QWidget;
    auto *suffixLayout = new QHBoxLayout(suffix);
    suffixLayout->setContentsMargins(0, 0, 0, 0);
    m_calendarIcon = new IconView(QStringLiteral("calendar_today_outlined"), 20, AppTheme::muted, suffix);
    m_clear = new AppIconButton(QStringLiteral("close_rounded"), AppTheme::muted, QStringLiteral("Clear"), suffix, 20);
    m_clear->setFocusPolicy(Qt::NoFocus);
    suffixLayout->addWidget(m_calendarIcon, 0, Qt::AlignCenter);
    suffixLayout->addWidget(m_clear, 0, Qt::AlignCenter);
    m_box->setSuffix(suffix);
    connect(m_clear, &QAbstractButton::clicked, this, [this] { setDate(std::nullopt); });
    refresh();
}

void ExpiryDateField::setDate(std::optional<QDate> date)
{
    m_date = date && date->isValid() ? date : std::nullopt;
    refresh();
}

QString ExpiryDateField::shownText() const
{
    return m_box->editor()->text();
}

void ExpiryDateField::refresh()
{
    m_box->editor()->setText(m_date ? m_date->toString(QStringLiteral("yyyy-MM-dd")) : QString());
    m_calendarIcon->setVisible(!m_date);
    m_clear->setVisible(m_date.has_value());
    // The suffix is laid out by its size hint, which changed with the visible child.
    m_box->setSuffix(m_clear->parentWidget());
}

void ExpiryDateField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        m_box->setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool ExpiryDateField::eventFilter(QObject *watched, QEvent *event)
{
    if (!isEnabled())
        return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = static_cast<QWidget *>(watched);
        if (mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint())) {
            Q_EMIT pickRequested();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && watched == m_box->editor()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            Q_EMIT pickRequested();
            return true;
        }
    }
    return false;
}

// ---- StockItemFormDialog ---------------------------------------------------------------------------

std::optional<QString> StockItemFormDialog::validateNumber(const QString &text, const QString &label)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return label + QStringLiteral(" is required");
    const std::optional<double> value = parseDecimal(trimmed);
    if (!value)
        return label + QStringLiteral(" must be a number.");
    if (*value < 0)
        return label + QStringLiteral(" cannot be negative.");
    return std::nullopt;
}

QString StockItemFormDialog::formatNumber(double value)
{
    if (std::isfinite(value) && value == std::floor(value))
        return QString::number(value + 0.0, 'f', 0);
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

StockItemFormData StockItemFormDialog::buildFormData(const QString &itemName, const QString &category,
    const QString &quantity, const QString &unit, const QString &minimumStockLevel, std::optional<QDate> expiryDate)
{
    StockItemFormData data;
    data.itemName = itemName.trimmed();
    const QString trimmedCategory = category.trimmed();
    if (!trimmedCategory.isEmpty())
        data.category = trimmedCategory;
    data.quantity = numberOf(quantity);
    data.unit = unit.trimmed();
    data.minimumStockLevel = numberOf(minimumStockLevel);
    data.expiryDate = expiryDate;
    return data;
}

StockItemFormDialog::StockItemFormDialog(
    AppContainer &container, std::optional<StockItem> existingItem, QWidget *parent)
    : DialogCard(kMaxWidth, parent)
    , m_container(container)
    , m_existing(std::move(existingItem))
    , m_controller(container, stockControllerProvider)
{
    setObjectName(isEditing() ? QStringLiteral("Edit Stock Item") : QStringLiteral("Add Stock Item"));
    setMaximumWidth(kMaxWidth);

    m_close = addFormTitleRow(this, body(), objectName(), [this] { close(QVariant(false)); }).close;
    body()->addSpacing(16);

    m_banner = new InlineErrorBanner(this, 16);
    body()->addWidget(m_banner);

    auto field = [this](const QString &label, const QString &hint) {
        auto *f = new AppTextField(label, this);
        f->setHint(hint);
        f->setTextInputAction(InputAction::Next);
        return f;
    };
    m_itemName = field(QStringLiteral("Item Name *"), QStringLiteral("e.g. Disposable Syringes"));
    m_itemName->setValidator(
        [](const QString &text) { return Validators::required(text, QStringLiteral("Item name")); });
    m_category = field(QStringLiteral("Category"), QStringLiteral("e.g. Consumables (Optional)"));
    m_quantity = field(QStringLiteral("Quantity *"), QStringLiteral("e.g. 100"));
    m_quantity->setKeyboardType(InputKind::Number);
    m_quantity->setValidator([](const QString &text) { return validateNumber(text, QStringLiteral("Quantity")); });
    m_unit = field(QStringLiteral("Unit *"), QStringLiteral("e.g. pcs, ml, boxes"));
    m_unit->setValidator([](const QString &text) { return Validators::required(text, QStringLiteral("Unit")); });
    m_minimum = field(QStringLiteral("Minimum Stock Level *"), QStringLiteral("e.g. 20"));
    m_minimum->setKeyboardType(InputKind::Number);
    m_minimum->setValidator(
        [](const QString &text) { return validateNumber(text, QStringLiteral("Minimum stock level")); });
    m_expiry = new ExpiryDateField(this);

    body()->addWidget(m_itemName);
    body()->addSpacing(kFieldGap);
    body()->addWidget(m_category);
    body()->addSpacing(kFieldGap);
    auto *pair = new QHBoxLayout;
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(12);
    pair->addWidget(m_quantity, 1, Qt::AlignTop);
    pair->addWidget(m_unit, 1, Qt::AlignTop);
    body()->addLayout(pair);
    body()->addSpacing(kFieldGap);
    body()->addWidget(m_minimum);
    body()->addSpacing(kFieldGap);
    body()->addWidget(m_expiry);
    body()->addSpacing(24);

    m_save = new PrimaryButton(
        isEditing() ? QStringLiteral("Save Changes") : QStringLiteral("Save Stock Item"),
        [this] { fireAndForget(handleSave(), QStringLiteral("StockItemFormDialog: save")); }, this);
    m_save->setObjectName(QStringLiteral("save"));
    body()->addWidget(m_save);

    if (m_existing) {
        m_itemName->setText(m_existing->itemName);
        m_category->setText(m_existing->category.value_or(QString()));
        m_quantity->setText(formatNumber(m_existing->quantity));
        m_unit->setText(m_existing->unit);
        m_minimum->setText(formatNumber(m_existing->minimumStockLevel));
        m_expiry->setDate(m_existing->expiryDate);
    }

    connect(m_expiry, &ExpiryDateField::pickRequested, this,
        [this] { fireAndForget(pickExpiryDate(), QStringLiteral("StockItemFormDialog: expiry date")); });
    m_minimum->setOnSubmitted(
        [this](const QString &) { fireAndForget(handleSave(), QStringLiteral("StockItemFormDialog: save")); });
}

int StockItemFormDialog::heightForWidth(int width) const
{
    return qMin(DialogCard::heightForWidth(width), kMaxHeight);
}

std::optional<QString> StockItemFormDialog::errorMessage() const
{
    return m_banner->message();
}

StockItemFormData StockItemFormDialog::formData() const
{
    return buildFormData(m_itemName->text(), m_category->text(), m_quantity->text(), m_unit->text(), m_minimum->text(),
        m_expiry->date());
}

void StockItemFormDialog::setSaving(bool saving)
{
    m_saving = saving;
    for (QWidget *w : {static_cast<QWidget *>(m_itemName), static_cast<QWidget *>(m_category),
             static_cast<QWidget *>(m_quantity), static_cast<QWidget *>(m_unit), static_cast<QWidget *>(m_minimum),
             static_cast<QWidget *>(m_expiry), static_cast<QWidget *>(m_close)})
        w->setEnabled(!saving);
    m_save->setLoading(saving);
}

QCoro::Task<> StockItemFormDialog::pickExpiryDate()
{
    if (m_saving)
        co_return;
    QPointer<StockItemFormDialog> self(this);
    const QDate today = m_container.read(clockProvider)->now().toLocalTime().date();
    const QDate initial = m_expiry->date().value_or(today.addDays(kDefaultDaysAhead));
    QCoro::Task<std::optional<QDate>> picking
        = showAppDatePicker(this, initial, today.addDays(-kDaysBack), today.addDays(kDaysAhead));
    const std::optional<QDate> picked = co_await std::move(picking);
    if (self && picked && !self->m_saving)
        self->m_expiry->setDate(picked);
}

QCoro::Task<> StockItemFormDialog::handleSave()
{
    if (m_saving)
        co_return;
    bool valid = true;
    for (AppTextField *f : {m_itemName, m_quantity, m_unit, m_minimum})
        valid = f->validate() && valid;
    if (!valid)
        co_return;

    QPointer<StockItemFormDialog> self(this);
    setSaving(true);
    m_banner->clear();
    const StockItemFormData data = formData();
    std::shared_ptr<StockController> controller = m_controller.get();
    std::exception_ptr failure;
    try {
        if (m_existing) {
            QCoro::Task<> updating = controller->updateStockItem(m_existing->id, data);
            co_await std::move(updating);
        } else {
            QCoro::Task<StockItem> adding = controller->addStockItem(data);
            co_await std::move(adding);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // Still saving until it has gone: nothing can be pressed twice.
        self->close(QVariant(true));
        co_return;
    }
    self->setSaving(false);
    self->m_banner->setMessage(failureMessageOr<StockFailure>(failure, kSaveFailed));
}

QCoro::Task<std::optional<bool>> showStockItemFormDialog(
    AppContainer &container, QWidget *context, std::optional<StockItem> existingItem)
{
    return showFormDialog(context, new StockItemFormDialog(container, std::move(existingItem)));
}

} // namespace quorvel
