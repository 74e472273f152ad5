#include "core/widgets/app_text_area.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_text_field.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kMinBoxHeight = 48;

// The input look around the editor, following the editor's focus.
class TextAreaBox : public QWidget
{
public:
    explicit TextAreaBox(QWidget *parent)
        : QWidget(parent)
    { }
    QPlainTextEdit *editor = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintInputFrame(painter, rect(), editor && editor->hasFocus(), false);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (editor)
            editor->setFocus(Qt::MouseFocusReason);
        QWidget::mousePressEvent(event);
    }
};
} // namespace

AppTextArea::AppTextArea(const QString &label, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(label, this))
    , m_maxLines(qMax(1, maxLines))
{
    auto *box = new TextAreaBox(this);
    m_box = box;
    m_editor = new QPlainTextEdit(box);
    box->editor = m_editor;
    styleBareEditor(m_editor);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setTabChangesFocus(true);
    m_editor->document()->setDocumentMargin(0);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->installEventFilter(this);
    box->setCursor(Qt::IBeamCursor);
    box->setFocusProxy(m_editor);
    setFocusProxy(m_editor);

    // Text starts where a line edit's does, which keeps two pixels of its own.
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(
        AppTheme::inputPaddingH + 2, AppTheme::inputPaddingV, AppTheme::inputPaddingH / 2, AppTheme::inputPaddingV);
    boxLayout->addWidget(m_editor);

    layOutLabelledField(this, m_label, box);

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        fitToText();
        Q_EMIT textChanged();
    });
    // Wrapped lines count too, and wrapping follows the width.
    m_editor->viewport()->installEventFilter(this);
    fitToText();
}

QString AppTextArea::label() const
{
    return m_label->text();
}

QString AppTextArea::text() const
{
    return m_editor->toPlainText();
}

void AppTextArea::setText(const QString &text)
{
    m_editor->setPlainText(text);
}

void AppTextArea::setHint(const QString &hint)
{
    m_editor->setPlaceholderText(hint);
}

void AppTextArea::setMinLines(int lines)
{
    m_minLines = qMax(1, lines);
    fitToText();
}

void AppTextArea::fitToText()
{
    // The editor lays out only the lines in view, so the wrapped text is measured here.
    const QString text = m_editor->toPlainText();
    const QFontMetrics metrics = m_editor->fontMetrics();
    const int width = m_editor->viewport()->width();
    int lines = int(text.count(QLatin1Char('\n'))) + 1;
    if (width > 0 && !text.isEmpty()) {
        const QRect wrapped = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text);
        lines = qMax(lines, (wrapped.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing());
    }
    const int visible = qBound(qMin(m_minLines, m_maxLines), lines, m_maxLines);
    if (visible == m_visibleLines && m_box->minimumHeight() > 0)
        return;
    m_visibleLines = visible;
    const int textHeight = m_visibleLines * metrics.lineSpacing() + 2;
    m_box->setFixedHeight(qMax(kMinBoxHeight, textHeight + 2 * AppTheme::inputPaddingV));
}

bool AppTextArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_box->update();
    if (watched == m_editor->viewport() && event->type() == QEvent::Resize)
        fitToText();
    return QWidget::eventFilter(watched, event);
}

void AppTextArea::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        m_box->update();
}

} // namespace quorvel
