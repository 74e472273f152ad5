#pragma once

// Small pieces the sign-in, sign-up and reset forms share.

#include "core/widgets/app_text_field.h"

#include <QCheckBox>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QLabel;

namespace quorvel {

class AppButton;

// The message of an AuthFailure, or `fallback` for anything else.
QString authErrorMessage(std::exception_ptr error, const QString &fallback);

// The red floating message of the account screens (4 seconds).
void showAuthMessage(QWidget *origin, const QString &text);

// Adapts a Validators rule to a text field.
AppTextField::Validator fieldValidator(std::function<std::optional<QString>(const std::optional<QString> &)> rule);

// A text button in brand blue with a semi-bold label.
AppButton *makeLinkButton(const QString &label, QWidget *parent = nullptr);

// A small check box in brand blue followed by a caption; a click on either toggles it.
class CaptionCheckBox : public QWidget
{
    Q_OBJECT
public:
    CaptionCheckBox(const QString &caption, QWidget *parent = nullptr);
    QCheckBox *box() const { return m_box; }
    bool isChecked() const { return m_box->isChecked(); }
    void setChecked(bool on) { m_box->setChecked(on); }

Q_SIGNALS:
    void toggled(bool on);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QCheckBox *m_box;
    QLabel *m_caption;
};

} // namespace quorvel
