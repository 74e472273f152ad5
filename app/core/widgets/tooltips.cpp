#include "core/widgets/tooltips.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

namespace quorvel {

namespace {
constexpr int kPadH = 8;
constexpr int kPadV = 5;
constexpr int kShownMs = 10000;
Tooltips *g_instance = nullptr;
const char *kAreaProperty = "quorvelToolTipArea";
} // namespace

class TooltipBubble : public QWidget
{
public:
    TooltipBubble()
        : QWidget(
            nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(AppTextStyles::caption().withSize(11).font());
    }

    void setText(const QString &text)
    {
        m_text = text;
        const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, 320, 10000), Qt::TextWordWrap, text);
        resize(bounds.width() + 2 * kPadH, bounds.height() + 2 * kPadV);
        update();
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), AppTheme::tooltipRadius, AppTheme::tooltipRadius);
        painter.fillPath(path, AppTheme::ink);
        painter.setFont(font());
        painter.setPen(AppTheme::white);
        painter.drawText(rect().adjusted(kPadH, kPadV, -kPadH, -kPadV), Qt::TextWordWrap | Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

Tooltips::Tooltips(QObject *parent)
    : QObject(parent)
{
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &Tooltips::hideText);
}

Tooltips::~Tooltips()
{
    delete m_bubble;
    if (g_instance == this)
        g_instance = nullptr;
}

Tooltips *Tooltips::instance()
{
    return g_instance;
}

void Tooltips::install()
{
    g_instance = this;
    qApp->installEventFilter(this);
}

void Tooltips::showText(const QPoint &globalPos, const QString &text, QWidget *owner)
{
    if (text.isEmpty()) {
        hideText();
        return;
    }
    if (!m_bubble)
        m_bubble = new TooltipBubble;
    m_owner = owner;
    m_bubble->setText(text);
    QPoint at = globalPos;
    // Keep the bubble on the owner's screen.
    if (const QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() - m_bubble->width())));
        at.setY(qBound(area.top(), at.y(), qMax(area.top(), area.bottom() - m_bubble->height())));
    }
    m_bubble->move(at);
    m_bubble->show();
    m_bubble->raise();
    m_hideTimer.start(kShownMs);
}

void Tooltips::hideText()
{
    m_hideTimer.stop();
    if (m_bubble)
        m_bubble->hide();
    m_owner = nullptr;
}

void Tooltips::setToolTipArea(QWidget *widget, const QString &text, const QRect &area)
{
    const bool valid = !text.isEmpty() && area.isValid();
    widget->setToolTip(valid ? text : QString());
    widget->setProperty(kAreaProperty, valid ? QVariant(area) : QVariant());
}

bool Tooltips::isShowing() const
{
    return m_bubble && m_bubble->isVisible();
}

QString Tooltips::text() const
{
    return m_bubble ? m_bubble->text() : QString();
}

bool Tooltips::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            break;
        auto *help = static_cast<QHelpEvent *>(event);
        // The nearest widget with a tooltip, as Qt itself looks it up.
        for (QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
            if (!w->toolTip().isEmpty()) {
                const QRect area = w->property(kAreaProperty).toRect();
                const QPoint below = w->mapToGlobal(
                    area.isValid() ? QPoint(area.left(), area.bottom() + 1 + 6) : QPoint(0, w->height() + 6));
                showText(QPoint(help->globalPos().x() - 8, below.y()), w->toolTip(), w);
                return true;
            }
        }
        hideText();
        return true;
    }
    case QEvent::Leave:
        if (watched == m_owner)
            hideText();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::WindowDeactivate:
        if (isShowing())
            hideText();
        break;
    default:
        break;
    }
    return false;
}

} // namespace quorvel
