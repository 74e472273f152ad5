#include "core/widgets/app_dropdown.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/text_label.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

namespace quorvel {

namespace {
constexpr int kPrefixIconSize = 20;
constexpr int kBoxHeight = 48;
constexpr int kArrowSize = 24;
constexpr int kArrowZone = 48;
} // namespace

DropdownBox::DropdownBox(QWidget *parent)
    : QComboBox(parent)
{
    setFont(AppTextStyles::body().font());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kBoxHeight);
}

void DropdownBox::setHasError(bool hasError)
{
    m_hasError = hasError;
    update();
}

QSize DropdownBox::sizeHint() const
{
    // As the choices are drawn: in the body text, after the prefix icon when there is one.
    const TextStyle style = AppTextStyles::body();
    qreal widest = styledTextWidth(placeholderText(), style);
    for (int i = 0; i < count(); ++i)
        widest = qMax(widest, styledTextWidth(itemText(i), style));
    const int prefix = m_prefixIcon.isEmpty() ? 0 : kPrefixIconSize + 10;
    return QSize(AppTheme::inputPaddingH + prefix + qCeil(widest) + kArrowZone, kBoxHeight);
}

QSize DropdownBox::minimumSizeHint() const
{
    return QSize(kArrowZone * 2, kBoxHeight);
}

void DropdownBox::setPrefixIcon(const QString &name)
{
    m_prefixIcon = name;
    update();
}

void DropdownBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintInputFrame(painter, rect(), hasFocus(), m_hasError);
    const bool hint = currentIndex() < 0;
    const QColor textColor = hint ? AppTheme::faint : isEnabled() ? AppTheme::ink : AppTheme::muted;
    qreal left = AppTheme::inputPaddingH;
    if (!m_prefixIcon.isEmpty()) {
        MaterialIcons::paint(painter,
            QRectF(left, (height() - kPrefixIconSize) / 2.0, kPrefixIconSize, kPrefixIconSize), m_prefixIcon,
            AppTheme::muted);
        left += kPrefixIconSize + 10;
    }
    const QRectF textRect(left, 0, width() - left - kArrowZone, height());
    const TextStyle style = AppTextStyles::body().withColor(textColor);
    drawStyledText(painter, textRect, Qt::AlignLeft | Qt::AlignVCenter,
        elideStyledText(hint ? placeholderText() : currentText(), style, textRect.width()), style);
    const QRectF arrow(
        width() - kArrowZone + (kArrowZone - kArrowSize) / 2.0, (height() - kArrowSize) / 2.0, kArrowSize, kArrowSize);
    MaterialIcons::paint(
        painter, arrow, QStringLiteral("arrow_drop_down"), isEnabled() ? AppTheme::muted : AppTheme::faint);
}

AppDropdown::AppDropdown(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_box(new DropdownBox(this))
    , m_error(new QLabel(this))
{
    AppTextStyles::errorText().applyTo(m_error);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(AppTheme::inputPaddingH, 6, AppTheme::inputPaddingH, 0);
    m_error->hide();
    layOutLabelledField(this, m_label, m_box)->addWidget(m_error);
    setFocusProxy(m_box);
    connect(m_box, &QComboBox::currentIndexChanged, this, &AppDropdown::currentIndexChanged);
}

QString AppDropdown::label() const
{
    return m_label->text();
}

void AppDropdown::setErrorText(const QString &message)
{
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
    m_box->setHasError(!message.isEmpty());
}

QString AppDropdown::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void AppDropdown::addItem(const QString &text, const QVariant &value)
{
    m_box->addItem(text, value);
}

} // namespace quorvel
