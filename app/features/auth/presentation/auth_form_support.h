#pragma once

// Small pieces the sign-in, sign-up and reset forms share.

#include "core/di/app_container.h"
#include "core/widgets/app_text_field.h"

#include <QCheckBox>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;

namespace quorvel {

class AppButton;

// The message of an AuthFailure, or `fallback` for anything else.
QString authErrorMessage(std::exception_ptr error, const QString &fallback);

// The red floating message of the account screens (4 seconds).
void showAuthMessage(QWidget *origin, const QString &text);

// Adapts a Validators rule to a text field.
AppTextField::Validator fieldValidator(std::function<std::optional<QString>(const std::optional<QString> &)> rule);

// Fills `screen` with the light page of the account screens: a frameless scroll area whose
// content widget is handed back in `page`.
QScrollArea *makeAuthScrollPage(QWidget *screen, QWidget *&page);

// Stores the "Remember me" choice before a sign-in or sign-up; a failure is logged, never fatal.
QCoro::Task<> storeRememberMe(AppContainer &container, bool enabled, QString who);

// The sign-in's e-mail and password fields (hints, icons, rules, autofill), shared by the login
// form and the offline set-up.
AppTextField *makeSignInEmailField(QWidget *parent);
AppTextField *makeSignInPasswordField(QWidget *parent);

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
