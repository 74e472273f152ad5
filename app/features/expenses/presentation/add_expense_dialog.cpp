#include "features/expenses/presentation/add_expense_dialog.h"

#include "core/async/clock.h"
#include "core/async/shared_task.h"
#include "core/di/clock_provider.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/numbers.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/date_picker.h"
#include "core/widgets/navigator.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/expenses/presentation/expenses_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kFieldGap = 14;
const QString kSaveFailed = QStringLiteral("Unable to save this expense right now. Please try again.");

} // namespace

std::optional<QString> AddExpenseDialog::validateAmount(const QString &text)
{
    const std::optional<double> value = parseDecimal(text.trimmed());
    if (!value || !(*value > 0))
        return QStringLiteral("Enter a valid amount");
    return std::nullopt;
}

QString AddExpenseDialog::dateText(const QDate &date)
{
    return QStringLiteral("%1/%2/%3").arg(date.month()).arg(date.day()).arg(date.year());
}

AddExpenseDialog::AddExpenseDialog(AppContainer &container, QWidget *parent)
    : DialogCard(kWidth + 48, parent)
    , m_container(container)
    , m_watch(container, expensesControllerProvider)
    , m_chosen(container.read(clockProvider)->now().toLocalTime())
{
    setObjectName(QStringLiteral("Add Expense"));
    header()->addWidget(makeLabel(QStringLiteral("Add Expense"), AppTextStyles::heading(), this));
    header()->addSpacing(16);

    m_amount = new AppTextField(QStringLiteral("Amount"), this);
    m_amount->setKeyboardType(InputKind::Number);
    body()->addWidget(m_amount);
    body()->addSpacing(kFieldGap);

    body()->addWidget(makeLabel(QStringLiteral("Category"), AppTextStyles::fieldLabel(), this));
    body()->addSpacing(6);
    m_category = new DropdownBox(this);
    m_category->setObjectName(QStringLiteral("category"));
    for (const QString &category : kCategories)
        m_category->addItem(category, category);
    body()->addWidget(m_category);
    body()->addSpacing(kFieldGap);

    m_categoryName = new AppTextField(QStringLiteral("Category name"), this);
    m_categoryName->hide();
    body()->addWidget(m_categoryName);

    m_note = new AppTextArea(QStringLiteral("Note (optional)"), 2, this);
    body()->addWidget(m_note);
    body()->addSpacing(kFieldGap);

    auto *when = new QHBoxLayout;
    when->setContentsMargins(0, 0, 0, 0);
    when->setSpacing(10);
    m_dateButton
        = new AppButton(QString(), AppButton::Variant::Outlined, QStringLiteral("calendar_today_outlined"), this);
    m_dateButton->setObjectName(QStringLiteral("date"));
    m_timeButton = new AppButton(QString(), AppButton::Variant::Outlined, QStringLiteral("schedule_outlined"), this);
    m_timeButton->setObjectName(QStringLiteral("time"));
    for (AppButton *button : {m_dateButton, m_timeButton}) {
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        button->setMinimumHeight(44);
        when->addWidget(button, 1);
    }
    body()->addLayout(when);

    m_error = makeLabel(QString(), AppTextStyles::caption().withColor(AppTheme::dangerRed), this, true);
    m_error->setContentsMargins(0, 12, 0, 0);
    m_error->hide();
    body()->addWidget(m_error);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 16, 0, 0);
    actions->setSpacing(8);
    actions->addStretch(1);
    m_cancel = new AppButton(QStringLiteral("Cancel"), AppButton::Variant::Text, QString(), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_save = new PrimaryButton(
        QStringLiteral("Save"), [this] { fireAndForget(handleSave(), QStringLiteral("AddExpenseDialog: save")); },
        this);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setFixedWidth(120);
    m_save->setSpinnerSize(18, 2.0);
    actions->addWidget(m_cancel);
    actions->addWidget(m_save);
    footer()->addLayout(actions);

    connect(m_category, &QComboBox::currentIndexChanged, this, [this] {
        const bool other = m_category->currentValue() == QStringLiteral("Other");
        m_categoryName->setVisible(other);
        // The gap under the name field goes with it.
        m_categoryName->setContentsMargins(0, 0, 0, other ? kFieldGap : 0);
        updateGeometry();
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { close(QVariant(false)); });
    connect(m_dateButton, &QAbstractButton::clicked, this,
        [this] { fireAndForget(pickDate(), QStringLiteral("AddExpenseDialog: date")); });
    connect(m_timeButton, &QAbstractButton::clicked, this,
        [this] { fireAndForget(pickTime(), QStringLiteral("AddExpenseDialog: time")); });
    refreshChosen();
}

void AddExpenseDialog::setChosenDateTime(const QDateTime &chosen)
{
    m_chosen = chosen;
    refreshChosen();
}

void AddExpenseDialog::refreshChosen()
{
    m_dateButton->setText(dateText(m_chosen.date()));
    m_timeButton->setText(QLocale().toString(m_chosen.time(), QLocale::ShortFormat));
}

std::optional<QString> AddExpenseDialog::errorText() const
{
    return m_error->isHidden() ? std::nullopt : std::optional(m_error->text());
}

QCoro::Task<> AddExpenseDialog::pickDate()
{
    if (m_saving)
        co_return;
    QPointer<AddExpenseDialog> self(this);
    const QDate today = m_container.read(clockProvider)->now().toLocalTime().date();
    const QDate first(m_chosen.date().year() - 5, 1, 1);
    QCoro::Task<std::optional<QDate>> picking = showAppDatePicker(this, m_chosen.date(), first, today);
    const std::optional<QDate> picked = co_await std::move(picking);
    if (self && picked)
        self->setChosenDateTime(
            QDateTime(*picked, QTime(self->m_chosen.time().hour(), self->m_chosen.time().minute()), Qt::LocalTime));
}

QCoro::Task<> AddExpenseDialog::pickTime()
{
    if (m_saving)
        co_return;
    QPointer<AddExpenseDialog> self(this);
    QCoro::Task<std::optional<QTime>> picking = showAppTimePicker(this, m_chosen.time());
    const std::optional<QTime> picked = co_await std::move(picking);
    if (self && picked)
        self->setChosenDateTime(
            QDateTime(self->m_chosen.date(), QTime(picked->hour(), picked->minute()), Qt::LocalTime));
}

void AddExpenseDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_cancel->setEnabled(!saving);
    m_save->setLoading(saving);
}

QCoro::Task<> AddExpenseDialog::handleSave()
{
    if (m_saving)
        co_return;
    // The amount is checked only here; its message stays until the next press.
    m_amount->setValidator(&AddExpenseDialog::validateAmount);
    const bool amountValid = m_amount->validate();
    m_amount->setValidator({});
    if (!amountValid)
        co_return;
    const bool other = m_category->currentValue() == QStringLiteral("Other");
    const QString category = other ? m_categoryName->text().trimmed() : m_category->currentValue();
    if (other && category.isEmpty()) {
        m_error->setText(QStringLiteral("Please enter a category name."));
        m_error->show();
        co_return;
    }
    ExpenseFormData data;
    data.amount = parseDecimal(m_amount->text().trimmed()).value_or(0.0);
    data.category = category;
    const QString note = m_note->text().trimmed();
    data.note = note.isEmpty() ? std::nullopt : std::optional(note);
    data.spentAt = m_chosen;

    QPointer<AddExpenseDialog> self(this);
    setSaving(true);
    m_error->hide();
    std::shared_ptr<ExpensesController> controller = m_watch.get();
    std::exception_ptr failure;
    try {
        QCoro::Task<> creating = controller->createExpense(std::move(data));
        co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    const Navigator *navigator = self ? Navigator::of(self) : nullptr;
    if (!self || !navigator || !navigator->isMounted(self))
        co_return;
    if (!failure) {
        self->close(QVariant(true));
        co_return;
    }
    self->setSaving(false);
    self->m_error->setText(failureMessageOr<ExpenseFailure>(failure, kSaveFailed));
    self->m_error->show();
}

QCoro::Task<> showAddExpenseDialog(AppContainer &container, QWidget *context)
{
    QCoro::Task<std::optional<bool>> showing = showFormDialog(context, new AddExpenseDialog(container));
    co_await std::move(showing);
}

} // namespace quorvel
