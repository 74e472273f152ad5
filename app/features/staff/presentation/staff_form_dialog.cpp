#include "features/staff/presentation/staff_form_dialog.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/signature_picker_field.h"
#include "core/widgets/text_label.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kFieldGap = 16;

} // namespace

std::optional<QString> StaffFormDialog::optionalText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

StaffFormDialog::StaffFormDialog(const QString &title, int maxHeight, QWidget *parent)
    : DialogCard(kMaxWidth, parent)
    , m_maxHeight(maxHeight)
{
    setObjectName(title);
    setMaximumWidth(kMaxWidth);

    // The title and the save button stay in view; only the form between them scrolls when the
    // window is too short for the whole dialog.
    m_close = addFormTitleRow(this, header(), title, [this] { close(QVariant(false)); }).close;
    body()->setContentsMargins(body()->contentsMargins() - QMargins(0, 8, 0, 0));

    m_banner = new InlineErrorBanner(this, 16);
    body()->addWidget(m_banner);
}

AppTextField *StaffFormDialog::addField(const QString &label, const QString &hint, const QString &icon)
{
    auto *field = new AppTextField(label, this);
    field->setHint(hint);
    field->setPrefixIcon(icon);
    field->setTextInputAction(InputAction::Next);
    if (!m_fields.isEmpty())
        body()->addSpacing(kFieldGap);
    body()->addWidget(field);
    m_fields.append(field);
    return field;
}

void StaffFormDialog::finishForm(const QString &signatureCaption, bool hasStoredSignature, const QString &saveLabel)
{
    m_hasStoredSignature = hasStoredSignature;
    body()->addSpacing(20);
    body()->addWidget(makeLabel(QStringLiteral("Signature / Mark"), AppTextStyles::fieldLabel(), this));
    body()->addSpacing(4);
    body()->addWidget(makeLabel(signatureCaption, AppTextStyles::caption(), this, true));
    body()->addSpacing(10);
    m_signature = new SignaturePickerField(this);
    m_signature->setOnPicked([this](const QByteArray &bytes) {
        m_pickedSignature = bytes;
        m_removeSignature = false;
        refreshSignature();
    });
    m_signature->setOnRemove([this] {
        m_pickedSignature.reset();
        m_removeSignature = true;
        refreshSignature();
    });
    body()->addWidget(m_signature);
    refreshSignature();

    m_save = new PrimaryButton(
        saveLabel, [this] { fireAndForget(handleSave(), objectName() + QStringLiteral(": save")); }, this);
    m_save->setObjectName(QStringLiteral("save"));
    footer()->addWidget(m_save);
}

void StaffFormDialog::refreshSignature()
{
    m_signature->setNewSignatureBytes(m_pickedSignature);
    m_signature->setHasSavedSignature(m_hasStoredSignature && !m_removeSignature);
}

int StaffFormDialog::heightForWidth(int width) const
{
    return qMin(DialogCard::heightForWidth(width), m_maxHeight);
}

std::optional<QString> StaffFormDialog::errorMessage() const
{
    return m_banner->message();
}

void StaffFormDialog::setSaving(bool saving)
{
    m_saving = saving;
    for (AppTextField *field : m_fields)
        field->setEnabled(!saving);
    m_signature->setEnabled(!saving);
    m_close->setEnabled(!saving);
    m_save->setLoading(saving);
}

QCoro::Task<> StaffFormDialog::handleSave()
{
    if (m_saving)
        co_return;
    bool valid = true;
    for (AppTextField *field : m_fields)
        valid = field->validate() && valid;
    if (!valid)
        co_return;

    QPointer<StaffFormDialog> self(this);
    setSaving(true);
    m_banner->clear();
    std::exception_ptr failure;
    try {
        QCoro::Task<> saving = submit();
        co_await std::move(saving);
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
    self->m_banner->setMessage(self->failureText(failure));
}

QCoro::Task<std::optional<bool>> showStaffFormDialog(QWidget *context, StaffFormDialog *dialog)
{
    DialogOptions options;
    options.name = dialog->objectName();
    QCoro::Task<RouteResult> showing = showAppDialog(context, dialog, options);
    const RouteResult result = co_await std::move(showing);
    if (!result || !result->canConvert<bool>())
        co_return std::nullopt;
    co_return result->toBool();
}

} // namespace quorvel
