#include "features/technicians/presentation/technician_select_field.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/utils/errors.h"
#include "core/utils/validators.h"
#include "core/widgets/app_button.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/primary_button.h"
#include "features/technicians/presentation/technician_form_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

CompactField::CompactField(const QString &label, InputKind keyboard, Validator validator, QWidget *parent)
    : AppTextField(label, parent)
{
    AppTextStyles::fieldLabel().withSize(12).withWeight(700).applyTo(labelWidget());
    setKeyboardType(keyboard);
    setValidator(std::move(validator));
    setTextInputAction(InputAction::Next);
}

TechnicianPickerSheet::TechnicianPickerSheet(AppContainer &container, QWidget *parent)
    : StaffRegistryPicker(container, techniciansControllerProvider,
          Texts {kTitle, QStringLiteral("Search technicians"), QStringLiteral("badge"),
              QStringLiteral("No technicians yet"),
              QStringLiteral("Type a technician's name above to add your first one."),
              QStringLiteral("Add \"%1\" as new technician")},
          0.80, kLoadFailed,
          [](const Technician &technician) { return technician.phoneNumber.value_or(QString()).trimmed(); }, parent)
{
    setAlternatePage(buildAddForm());
}

QWidget *TechnicianPickerSheet::buildAddForm()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("addForm"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(20, 0, 20, 20);
    column->setSpacing(0);
    m_error = new InlineErrorBanner(page, 12);
    column->addWidget(m_error);
    m_name = new CompactField(
        QStringLiteral("Full Name *"), InputKind::Text,
        [](const QString &text) { return Validators::name(text, QStringLiteral("Technician name")); }, page);
    column->addWidget(m_name);
    column->addSpacing(12);
    m_phone = new CompactField(
        QStringLiteral("Phone Number *"), InputKind::Phone, &TechnicianFormDialog::validatePhone, page);
    column->addWidget(m_phone);
    column->addSpacing(20);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_cancel = new AppButton(QStringLiteral("Cancel"), AppButton::Variant::Outlined, QString(), page);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setMinimumHeight(50);
    buttons->addWidget(m_cancel, 1);
    m_save = new PrimaryButton(
        QStringLiteral("Save Technician"),
        [this] { fireAndForget(handleSaveNewTechnician(), QStringLiteral("TechnicianPickerSheet: save")); }, page);
    m_save->setObjectName(QStringLiteral("save"));
    buttons->addWidget(m_save, 2);
    column->addLayout(buttons);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { cancelAddingNew(); });
    connect(m_phone, &AppTextField::submitted, this,
        [this] { fireAndForget(handleSaveNewTechnician(), QStringLiteral("TechnicianPickerSheet: save")); });
    return page;
}

std::optional<QString> TechnicianPickerSheet::errorMessage() const
{
    return m_error->message();
}

void TechnicianPickerSheet::addRowTapped(const QString &trimmedQuery)
{
    startAddingNew(trimmedQuery);
}

void TechnicianPickerSheet::startAddingNew(const QString &name)
{
    m_name->setText(name);
    m_phone->setText(QString());
    m_name->clearError();
    m_phone->clearError();
    m_error->clear();
    m_addingNew = true;
    setTitle(kAddTitle);
    showAlternatePage(true);
    m_phone->setFocus(Qt::OtherFocusReason);
}

void TechnicianPickerSheet::cancelAddingNew()
{
    if (m_saving)
        return;
    m_addingNew = false;
    m_error->clear();
    setTitle(kTitle);
    showAlternatePage(false);
    searchEditor()->setFocus(Qt::OtherFocusReason);
}

void TechnicianPickerSheet::setSaving(bool saving)
{
    m_saving = saving;
    m_name->setEnabled(!saving);
    m_phone->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
    m_save->setLoading(saving);
}

QCoro::Task<> TechnicianPickerSheet::handleSaveNewTechnician()
{
    if (m_saving || !m_addingNew)
        co_return;
    const bool nameValid = m_name->validate();
    const bool phoneValid = m_phone->validate();
    if (!nameValid || !phoneValid)
        co_return;
    setSaving(true);
    m_error->clear();
    TechnicianFormData data;
    data.name = m_name->text().trimmed();
    data.phoneNumber = m_phone->text().trimmed();
    QCoro::Task<> adding
        = finishAdd(controller()->addTechnician(std::move(data)), kAddFailed, [this](const QString &message) {
              setSaving(false);
              m_error->setMessage(message);
          });
    co_await std::move(adding);
}

TechnicianSelectField::TechnicianSelectField(AppContainer &container, OnChange onChange, QWidget *parent)
    : StaffRecordSelectField(container, QStringLiteral("Technician"), kPlaceholder, std::move(onChange), parent)
{
    setObjectName(QStringLiteral("TechnicianSelectField"));
}

} // namespace quorvel
