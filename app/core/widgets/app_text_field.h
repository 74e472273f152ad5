#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPainter;
class QVBoxLayout;

namespace quorvel {

class IconView;
class AppIconButton;

// The kind of text a field takes; it sets the input hints of on-screen keyboards.
enum class InputKind { Text, Email, Phone, Number, Url };

// What pressing Return in a field does: nothing special, move to the next field, or finish.
enum class InputAction { None, Next, Done };

// The look of every input box on `rect`: the light fill and a rounded border of the input's state.
qreal inputBorderWidth(bool focused, bool hasError);
QColor inputBorderColor(bool focused, bool hasError);
void paintInputFrame(QPainter &painter, const QRect &rect, bool focused, bool hasError);
// Gives an editor that lies inside an input box the field's text look, with no frame or fill of
// its own.
void styleBareEditor(QWidget *editor);
// Lays out a labelled input: `label` in the field-label style, 6 pixels, then `box`; returns the
// column for anything that goes under the box.
QVBoxLayout *layOutLabelledField(QWidget *field, QLabel *label, QWidget *box);

// The painted box of a text input: light fill, radius 12, a border of 1 pixel in the border
// colour, 1.4 in brand blue when focused, 1.2 in danger red with an error (1.4 when also
// focused). Its QLineEdit draws no frame of its own.
class InputBox : public QWidget
{
    Q_OBJECT
public:
    explicit InputBox(QWidget *parent = nullptr);

    QLineEdit *editor() const { return m_editor; }
    void setPrefixIcon(const QString &name);
    // A widget that ends the box (the eye toggle, a clear button); null removes it.
    void setSuffix(QWidget *suffix);
    void setHasError(bool hasError);
    bool hasError() const { return m_hasError; }
    // A box of this height instead of the usual one (compact filter fields).
    void setBoxHeight(int height);
    bool hasFocusedEditor() const;
    qreal borderWidth() const;
    QColor borderColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    QLineEdit *m_editor;
    QPointer<IconView> m_prefix;
    QPointer<QWidget> m_suffix;
    bool m_hasError = false;
    int m_boxHeight = 0;
};

// A labelled text field: the label in the field-label style, 6 pixels, then the input box, and
// the validator's message under it. It validates as the user edits it once they have typed.
class AppTextField : public QWidget
{
    Q_OBJECT
public:
    using Validator = std::function<std::optional<QString>(const QString &)>;

    explicit AppTextField(const QString &label, QWidget *parent = nullptr);

    QString label() const;
    QLabel *labelWidget() const { return m_label; }
    QString text() const { return m_box->editor()->text(); }
    void setText(const QString &text);
    QLineEdit *editor() const { return m_box->editor(); }
    InputBox *inputBox() const { return m_box; }

    void setHint(const QString &hint);
    void setKeyboardType(InputKind kind);
    void setObscureText(bool obscure);
    bool obscureText() const { return m_obscureText; }
    // Whether the text is hidden right now; starts on for an obscured field.
    bool isObscured() const { return m_obscured; }
    // Flips `obscured`, as the eye toggle does; does nothing while the field is disabled.
    void toggleObscured();
    void setPrefixIcon(const QString &name);
    void setValidator(Validator validator);
    void setTextInputAction(InputAction action);
    void setAutofillHints(const QStringList &hints) { m_autofillHints = hints; }
    QStringList autofillHints() const { return m_autofillHints; }
    void setOnSubmitted(std::function<void(const QString &)> onSubmitted);

    // Runs the validator now and shows its message; returns whether the text is valid.
    bool validate();
    QString errorText() const;
    // Hides the message and waits again for the user to type before validating.
    void clearError();
    // Keeps room for the message under the box whether or not one shows (one line, or the most a
    // message has taken), so that fields below never move while the user types.
    void setReservesMessageSpace(bool reserve);
    bool reservesMessageSpace() const { return m_reserveMessage; }

Q_SIGNALS:
    void textChanged(const QString &text);
    void submitted(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    void showError(const QString &message);
    void refreshObscured();

    QLabel *m_label;
    InputBox *m_box;
    QLabel *m_error;
    AppIconButton *m_eye = nullptr;
    Validator m_validator;
    InputAction m_action = InputAction::None;
    QStringList m_autofillHints;
    std::function<void(const QString &)> m_onSubmitted;
    bool m_obscureText = false;
    bool m_obscured = true;
    bool m_userEdited = false;
    bool m_reserveMessage = false;
    int m_reservedHeight = 0;
};

} // namespace quorvel
