#include "features/reports/presentation/result_parameter_row.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/painting.h"
#include "core/widgets/status_pill.h"
#include "core/widgets/text_label.h"
#include "features/reports/presentation/result_badges.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kCardRadius = 12;
constexpr int kCardPadding = 14;
constexpr int kInputRadius = 8;
constexpr int kInputPaddingH = 12;
constexpr int kInputPaddingV = 10;
constexpr qreal kInputFocusedBorder = 1.6;
constexpr qreal kCriticalBorder = 1.4;
constexpr int kCaptionGap = 4;

const QString kDash = QStringLiteral("\u2014");

TextStyle fieldCaption()
{
    return AppTextStyles::caption().withSize(11);
}

TextStyle valueStyle()
{
    return AppTextStyles::body().withSize(13);
}

QString orDash(const std::optional<QString> &text)
{
    return text && !text->isEmpty() ? *text : kDash;
}

// The painted outline of the compact input.
class InputBoxFrame : public QWidget
{
public:
    InputBoxFrame(ResultInputField *field, QWidget *parent)
        : QWidget(parent)
        , m_field(field)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintRoundedBox(painter, rect(), kInputRadius, AppTheme::white, m_field->borderColor(), m_field->borderWidth());
    }

private:
    ResultInputField *m_field;
};

} // namespace

ResultInputField::ResultInputField(const QString &caption, QWidget *parent)
    : QWidget(parent)
{
    m_box = new InputBoxFrame(this, this);
    m_editor = new QLineEdit(m_box);
    styleBareEditor(m_editor);
    const TextStyle text = valueStyle().withWeight(600);
    m_editor->setFont(text.font());
    // The theme's style sheet sizes every line edit; this one is smaller.
    m_editor->setStyleSheet(
        QStringLiteral("QLineEdit { font-size: %1px; font-weight: %2; }").arg(text.size).arg(text.weight));
    m_editor->setPlaceholderText(QStringLiteral("Enter value"));
    m_editor->installEventFilter(this);
    auto *inner = new QHBoxLayout(m_box);
    inner->setContentsMargins(kInputPaddingH, kInputPaddingV, kInputPaddingH, kInputPaddingV);
    inner->addWidget(m_editor);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kCaptionGap);
    column->addWidget(makeLabel(caption, fieldCaption(), this));
    column->addWidget(m_box);
    // Return asks for the next field; the form decides where that is.
    connect(m_editor, &QLineEdit::returnPressed, this, &ResultInputField::enterPressed);
}

qreal ResultInputField::borderWidth() const
{
    return m_editor->hasFocus() ? kInputFocusedBorder : AppTheme::inputBorderWidth;
}

QColor ResultInputField::borderColor() const
{
    return m_editor->hasFocus() ? AppTheme::brandBlue : AppTheme::border;
}

bool ResultInputField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_box->update();
    return QWidget::eventFilter(watched, event);
}

ReadOnlyField::ReadOnlyField(const QString &caption, const QString &value, QWidget *parent)
    : QWidget(parent)
    , m_value(new ElidedLabel(value, valueStyle(), this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kCaptionGap);
    column->addWidget(makeLabel(caption, fieldCaption(), this));
    auto *padded = new QVBoxLayout;
    // The same height as the input beside it, so the values line up.
    padded->setContentsMargins(0, kInputPaddingV, 0, kInputPaddingV);
    padded->addWidget(m_value);
    column->addLayout(padded);
}

QString ReadOnlyField::value() const
{
    return m_value->text();
}

ResultParameterRow::ResultParameterRow(const QString &parameterName, const std::optional<QString> &unit,
    const std::optional<QString> &referenceRange, QWidget *parent)
    : QWidget(parent)
    , m_name(parameterName)
    , m_input(new ResultInputField(QStringLiteral("Result"), this))
    , m_unit(new ReadOnlyField(QStringLiteral("Unit"), orDash(unit), this))
    , m_range(new ReadOnlyField(QStringLiteral("Reference Range"), orDash(referenceRange), this))
    , m_badge(new ResultFlagBadge(ResultFlag::unknown, this))
    , m_criticalIcon(new IconView(QStringLiteral("warning_amber_rounded"), 15, AppTheme::dangerRed, this))
{
    // Never squeezed below its content when the form is taller than the page.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(0);
    heading->addWidget(new ElidedLabel(parameterName, AppTextStyles::body().withWeight(600), this), 1);
    // The icon and its 6 pixels of space come and go together.
    m_criticalMark = new QWidget(this);
    auto *mark = new QHBoxLayout(m_criticalMark);
    mark->setContentsMargins(0, 0, 6, 0);
    mark->setSpacing(0);
    m_criticalIcon->setParent(m_criticalMark);
    mark->addWidget(m_criticalIcon);
    heading->addWidget(m_criticalMark);
    heading->addWidget(m_badge);
    m_criticalMark->hide();

    auto *fields = new QHBoxLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(10);
    fields->addWidget(m_input, 2);
    fields->addWidget(m_unit, 1, Qt::AlignTop);
    fields->addWidget(m_range, 2, Qt::AlignTop);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(10);
    column->addLayout(heading);
    column->addLayout(fields);

    connect(m_input->editor(), &QLineEdit::textChanged, this, &ResultParameterRow::valueChanged);
    connect(m_input, &ResultInputField::enterPressed, this, &ResultParameterRow::enterPressed);
}

void ResultParameterRow::setFlag(ResultFlag flag)
{
    m_badge->setFlag(flag);
}

ResultFlag ResultParameterRow::flag() const
{
    return m_badge->flag();
}

void ResultParameterRow::setCritical(bool critical)
{
    if (critical == m_critical)
        return;
    m_critical = critical;
    m_criticalMark->setVisible(critical);
    update();
}

void ResultParameterRow::setInputEnabled(bool enabled)
{
    m_input->editor()->setEnabled(enabled);
}

QColor ResultParameterRow::background() const
{
    return m_critical ? AppTheme::withOpacity(AppTheme::dangerRed, 0.05) : AppTheme::lightFill;
}

QColor ResultParameterRow::borderColor() const
{
    return m_critical ? AppTheme::dangerRed : AppTheme::border;
}

qreal ResultParameterRow::borderWidth() const
{
    return m_critical ? kCriticalBorder : AppTheme::inputBorderWidth;
}

void ResultParameterRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, rect(), kCardRadius, background(), borderColor(), borderWidth());
}

RetiredResultRow::RetiredResultRow(const ReportParameterResult &result, QWidget *parent)
    : QWidget(parent)
    , m_name(result.parameterName)
    , m_value(new ReadOnlyField(QStringLiteral("Result"), orDash(result.resultValue), this))
    , m_remove(
          new AppButton(QStringLiteral("Remove"), AppButton::Variant::Text, QStringLiteral("delete_outline"), this))
{
    setObjectName(result.parameterName);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_remove->setAccent(AppTheme::dangerRed);
    m_remove->setObjectName(QStringLiteral("Remove"));

    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(8);
    heading->addWidget(
        new ElidedLabel(result.parameterName, AppTextStyles::body().withWeight(600).withColor(AppTheme::muted), this),
        1);
    heading->addWidget(
        new StatusPill(StatusPillLook {QStringLiteral("Not in this test"), AppTheme::muted, 11, 8, 3, 600}, this), 0,
        Qt::AlignVCenter);
    heading->addWidget(m_remove, 0, Qt::AlignVCenter);

    auto *fields = new QHBoxLayout;
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(10);
    fields->addWidget(m_value, 2, Qt::AlignTop);
    fields->addWidget(new ReadOnlyField(QStringLiteral("Unit"), orDash(result.unit), this), 1, Qt::AlignTop);
    fields->addWidget(
        new ReadOnlyField(QStringLiteral("Reference Range"), orDash(result.referenceRange), this), 2, Qt::AlignTop);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kCardPadding, kCardPadding - 4, kCardPadding, kCardPadding);
    column->setSpacing(6);
    column->addLayout(heading);
    column->addLayout(fields);

    connect(m_remove, &QAbstractButton::clicked, this, &RetiredResultRow::removeRequested);
}

void RetiredResultRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(AppTheme::lightFill);
    QPen dashed(AppTheme::faint, AppTheme::inputBorderWidth, Qt::DashLine);
    painter.setPen(dashed);
    painter.drawRoundedRect(box, kCardRadius, kCardRadius);
}

RetiredResultsSection::RetiredResultsSection(const QList<ReportParameterResult> &retired, QWidget *parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("RetiredResults"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_column->addWidget(makeLabel(kHeading, AppTextStyles::body().withSize(15).withWeight(600), this));
    m_column->addSpacing(4);
    m_column->addWidget(makeLabel(kExplanation, AppTextStyles::caption(), this, true));
    for (const ReportParameterResult &result : retired) {
        auto *row = new RetiredResultRow(result, this);
        m_column->addSpacing(12);
        m_column->addWidget(row);
        m_rows.append(row);
        connect(row, &RetiredResultRow::removeRequested, this, [this, row] { remove(row); });
    }
    if (m_rows.isEmpty())
        hide();
}

void RetiredResultsSection::setRemoveEnabled(bool enabled)
{
    for (RetiredResultRow *row : std::as_const(m_rows))
        row->removeButton()->setEnabled(enabled);
}

void RetiredResultsSection::remove(RetiredResultRow *row)
{
    const qsizetype index = m_rows.indexOf(row);
    if (index < 0)
        return;
    m_rows.removeAt(index);
    // The row goes with the 12 pixels above it.
    const int at = m_column->indexOf(row);
    if (at > 0)
        delete m_column->takeAt(at - 1);
    row->hide();
    row->deleteLater();
    if (m_rows.isEmpty())
        hide();
    Q_EMIT removed(index);
}

} // namespace quorvel
