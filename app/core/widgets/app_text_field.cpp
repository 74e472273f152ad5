#include "core/widgets/app_text_field.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/icon_view.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kMinBoxHeight = 48;
constexpr int kIconZone = 48;
constexpr int kPrefixIconSize = 20;
} // namespace

qreal inputBorderWidth(bool focused, bool hasError)
{
    if (focused)
        return AppTheme::inputFocusedBorderWidth;
    return hasError ? AppTheme::inputErrorBorderWidth : AppTheme::inputBorderWidth;
}

QColor inputBorderColor(bool focused, bool hasError)
{
    if (hasError)
        return AppTheme::dangerRed;
    return focused ? AppTheme::brandBlue : AppTheme::border;
}

void paintInputFrame(QPainter &painter, const QRect &rect, bool focused, bool hasError)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = inputBorderWidth(focused, hasError);
    const QRectF box = QRectF(rect).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QPainterPath path;
    path.addRoundedRect(box, AppTheme::inputRadius, AppTheme::inputRadius);
    painter.fillPath(path, AppTheme::lightFill);
    painter.setPen(QPen(inputBorderColor(focused, hasError), pen));
    painter.drawPath(path);
    painter.restore();
}

void styleBareEditor(QWidget *editor)
{
    editor->setProperty("bare", true);
    editor->setAttribute(Qt::WA_MacShowFocusRect, false);
    editor->setFont(AppTextStyles::body().font());
    QPalette palette = editor->palette();
    palette.setColor(QPalette::PlaceholderText, AppTheme::faint);
    palette.setColor(QPalette::Text, AppTheme::ink);
    palette.setColor(QPalette::Disabled, QPalette::Text, AppTheme::muted);
    palette.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(palette);
}

QVBoxLayout *layOutLabelledField(QWidget *field, QLabel *label, QWidget *box)
{
    AppTextStyles::fieldLabel().applyTo(label);
    label->setTextFormat(Qt::PlainText);
    auto *layout = new QVBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(label);
    layout->addSpacing(6);
    layout->addWidget(box);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return layout;
}

InputBox::InputBox(QWidget *parent)
    : QWidget(parent)
    , m_editor(new QLineEdit(this))
{
    styleBareEditor(m_editor);
    m_editor->setFrame(false);
    m_editor->installEventFilter(this);
    setFocusProxy(m_editor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);
    relayout();
}

void InputBox::setPrefixIcon(const QString &name)
{
    if (name.isEmpty()) {
        delete m_prefix;
    } else if (m_prefix) {
        m_prefix->setName(name);
    } else {
        m_prefix = new IconView(name, kPrefixIconSize, AppTheme::muted, this);
        m_prefix->show();
    }
    relayout();
}

void InputBox::setSuffix(QWidget *suffix)
{
    if (m_suffix && m_suffix != suffix)
        m_suffix->deleteLater();
    m_suffix = suffix;
    if (suffix) {
        suffix->setParent(this);
        suffix->show();
        // A hidden suffix (a search box's clear button while empty) leaves its room to the text.
        suffix->installEventFilter(this);
    }
    relayout();
}

void InputBox::setHasError(bool hasError)
{
    if (hasError == m_hasError)
        return;
    m_hasError = hasError;
    update();
}

bool InputBox::hasFocusedEditor() const
{
    return m_editor->hasFocus();
}

qreal InputBox::borderWidth() const
{
    return inputBorderWidth(hasFocusedEditor(), m_hasError);
}

QColor InputBox::borderColor() const
{
    return inputBorderColor(hasFocusedEditor(), m_hasError);
}

void InputBox::setBoxHeight(int height)
{
    m_boxHeight = height;
    relayout();
}

QSize InputBox::sizeHint() const
{
    if (m_boxHeight > 0)
        return QSize(240, m_boxHeight);
    const int text = m_editor->fontMetrics().height() + 2;
    return QSize(240, qMax(kMinBoxHeight, text + 2 * AppTheme::inputPaddingV));
}

QSize InputBox::minimumSizeHint() const
{
    return QSize(kIconZone * 2, sizeHint().height());
}

void InputBox::relayout()
{
    const int h = sizeHint().height();
    setFixedHeight(h);
    int left = AppTheme::inputPaddingH;
    int right = AppTheme::inputPaddingH;
    if (m_prefix) {
        m_prefix->move((kIconZone - kPrefixIconSize) / 2, (h - kPrefixIconSize) / 2);
        left = kIconZone;
    }
    if (m_suffix && !m_suffix->isHidden()) {
        const QSize s = m_suffix->sizeHint();
        m_suffix->setGeometry(
            width() - kIconZone + (kIconZone - s.width()) / 2, (h - s.height()) / 2, s.width(), s.height());
        right = kIconZone;
    }
    const int editorHeight = m_editor->fontMetrics().height() + 2;
    m_editor->setGeometry(left, (h - editorHeight) / 2, qMax(0, width() - left - right), editorHeight);
}

bool InputBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    if (watched == m_suffix && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        relayout();
    return QWidget::eventFilter(watched, event);
}

void InputBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void InputBox::mousePressEvent(QMouseEvent *event)
{
    m_editor->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void InputBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintInputFrame(painter, rect(), hasFocusedEditor(), m_hasError);
}

AppTextField::AppTextField(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_box(new InputBox(this))
    , m_error(new QLabel(this))
{
    AppTextStyles::errorText().applyTo(m_error);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(AppTheme::inputPaddingH, 6, AppTheme::inputPaddingH, 0);
    m_error->hide();
    layOutLabelledField(this, m_label, m_box)->addWidget(m_error);
    setFocusProxy(m_box->editor());

    QLineEdit *editor = m_box->editor();
    connect(editor, &QLineEdit::textEdited, this, [this] { m_userEdited = true; });
    connect(editor, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_userEdited && m_validator)
            validate();
        Q_EMIT textChanged(text);
    });
    connect(editor, &QLineEdit::returnPressed, this, [this] {
        const QString value = text();
        if (m_action == InputAction::Next)
            focusNextChild();
        if (m_onSubmitted)
            m_onSubmitted(value);
        Q_EMIT submitted(value);
    });
}

QString AppTextField::label() const
{
    return m_label->text();
}

void AppTextField::setText(const QString &text)
{
    m_box->editor()->setText(text);
}

void AppTextField::setHint(const QString &hint)
{
    m_box->editor()->setPlaceholderText(hint);
}

void AppTextField::setKeyboardType(InputKind kind)
{
    Qt::InputMethodHints hints = Qt::ImhNone;
    switch (kind) {
    case InputKind::Text:
        break;
    case InputKind::Email:
        hints = Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase;
        break;
    case InputKind::Phone:
        hints = Qt::ImhDialableCharactersOnly;
        break;
    case InputKind::Number:
        hints = Qt::ImhFormattedNumbersOnly;
        break;
    case InputKind::Url:
        hints = Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase;
        break;
    }
    m_box->editor()->setInputMethodHints(hints);
}

void AppTextField::setObscureText(bool obscure)
{
    m_obscureText = obscure;
    if (obscure && !m_eye) {
        m_eye = new AppIconButton(QString(), AppTheme::muted, QString(), nullptr, 20);
        m_eye->setFocusPolicy(Qt::NoFocus);
        connect(m_eye, &QAbstractButton::clicked, this, &AppTextField::toggleObscured);
        m_box->setSuffix(m_eye);
    } else if (!obscure && m_eye) {
        m_box->setSuffix(nullptr);
        m_eye = nullptr;
    }
    refreshObscured();
}

void AppTextField::toggleObscured()
{
    if (!isEnabled() || !m_obscureText)
        return;
    m_obscured = !m_obscured;
    refreshObscured();
}

void AppTextField::refreshObscured()
{
    const bool hidden = m_obscureText && m_obscured;
    m_box->editor()->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    if (m_eye) {
        // The crossed-out eye while the text is hidden, the open eye while it shows.
        m_eye->setIconName(hidden ? QStringLiteral("visibility_off_outlined") : QStringLiteral("visibility_outlined"));
        m_eye->setToolTip(hidden ? QStringLiteral("Show") : QStringLiteral("Hide"));
    }
}

void AppTextField::setPrefixIcon(const QString &name)
{
    m_box->setPrefixIcon(name);
}

void AppTextField::setValidator(Validator validator)
{
    m_validator = std::move(validator);
}

void AppTextField::setTextInputAction(InputAction action)
{
    m_action = action;
}

void AppTextField::setOnSubmitted(std::function<void(const QString &)> onSubmitted)
{
    m_onSubmitted = std::move(onSubmitted);
}

bool AppTextField::validate()
{
    const std::optional<QString> message = m_validator ? m_validator(text()) : std::nullopt;
    const QString shown = message.value_or(QString());
    showError(shown);
    return shown.isEmpty();
}

QString AppTextField::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void AppTextField::clearError()
{
    m_userEdited = false;
    showError(QString());
}

void AppTextField::setReservesMessageSpace(bool reserve)
{
    m_reserveMessage = reserve;
    showError(errorText());
}

void AppTextField::showError(const QString &message)
{
    m_error->setText(message);
    m_box->setHasError(!message.isEmpty());
    if (!m_reserveMessage) {
        m_error->setMinimumHeight(0);
        m_error->setVisible(!message.isEmpty());
        return;
    }
    // The room only ever grows: a message that clears or gets shorter leaves the fields below
    // where they were.
    const QMargins margins = m_error->contentsMargins();
    const int oneLine = m_error->fontMetrics().lineSpacing() + margins.top() + margins.bottom();
    const int available = m_error->width() > 0 ? m_error->width() : width();
    const int needed = message.isEmpty() || available <= 0 ? oneLine : m_error->heightForWidth(available);
    m_reservedHeight = qMax(qMax(m_reservedHeight, oneLine), needed);
    m_error->setMinimumHeight(m_reservedHeight);
    m_error->setVisible(true);
}

void AppTextField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        m_box->update();
}

} // namespace quorvel
