#pragma once

#include "core/widgets/dialogs.h"

#include <QByteArray>
#include <QList>

#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class AppIconButton;
class AppTextField;
class InlineErrorBanner;
class PrimaryButton;
class SignaturePickerField;

// What the doctor and technician forms share: the title row, the error banner, the text fields
// the form adds, the signature picker and the save button. Saving validates every field, then
// runs the form's own submit; the dialog closes with true once saved and stays open with the
// entries, the picked picture and the failure's message when the save fails.
class StaffFormDialog : public DialogCard
{
public:
    static constexpr int kMaxWidth = 460;

    bool isSaving() const { return m_saving; }
    std::optional<QString> errorMessage() const;
    const std::optional<QByteArray> &pickedSignature() const { return m_pickedSignature; }
    bool removesSignature() const { return m_removeSignature; }

    QCoro::Task<> handleSave();

    AppIconButton *closeButton() const { return m_close; }
    InlineErrorBanner *errorBanner() const { return m_banner; }
    SignaturePickerField *signatureField() const { return m_signature; }
    PrimaryButton *saveButton() const { return m_save; }

    int heightForWidth(int width) const override;

    // A trimmed optional text; empty text is none.
    static std::optional<QString> optionalText(const QString &text);

protected:
    StaffFormDialog(const QString &title, int maxHeight, QWidget *parent);

    // A text field of the form, in order; its Return key moves to the next field.
    AppTextField *addField(const QString &label, const QString &hint, const QString &icon);
    // Ends the form: the signature section with its caption, then the save button.
    void finishForm(const QString &signatureCaption, bool hasStoredSignature, const QString &saveLabel);

    // Stores the entries; runs with the form disabled. It must not touch the dialog after its
    // first wait: the dialog may be gone by then.
    virtual QCoro::Task<> submit() = 0;
    virtual QString failureText(std::exception_ptr failure) const = 0;

private:
    void setSaving(bool saving);
    void refreshSignature();

    int m_maxHeight;
    bool m_hasStoredSignature = false;
    std::optional<QByteArray> m_pickedSignature;
    bool m_removeSignature = false;
    bool m_saving = false;
    QList<AppTextField *> m_fields;
    AppIconButton *m_close;
    InlineErrorBanner *m_banner;
    SignaturePickerField *m_signature = nullptr;
    PrimaryButton *m_save = nullptr;
};

// The dialog's answer as the screens take it: true once saved, false from the close button,
// none when dismissed.
QCoro::Task<std::optional<bool>> showStaffFormDialog(QWidget *context, StaffFormDialog *dialog);

} // namespace quorvel
