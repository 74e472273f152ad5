#include "core/widgets/floating_messages.h"

#include "core/async/clock.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"
#include "core/widgets/navigator.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quorvel {

namespace {
constexpr int kMarginH = 15;
constexpr int kMarginBottom = 10;
constexpr int kPadH = 16;
constexpr int kPadV = 14;
constexpr int kEnterMs = 250;
constexpr int kExitMs = 200;
constexpr int kMaxWidth = 720;
} // namespace

FloatingMessenger::FloatingMessenger(Navigator *navigator)
    : QWidget(navigator)
    , m_navigator(navigator)
{
    setFont(AppTextStyles::body().withColor(AppTheme::white).font());
    hide();
    navigator->installEventFilter(this);
    connect(navigator, &Navigator::routesChanged, this, &FloatingMessenger::onRoutesChanged);
}

QColor FloatingMessenger::background(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Success:
        return AppTheme::successGreen;
    case MessageKind::Failure:
        return AppTheme::dangerRed;
    case MessageKind::Info:
        return AppTheme::ink;
    }
    return AppTheme::ink;
}

void FloatingMessenger::enqueue(
    QWidget *origin, const QString &text, MessageKind kind, std::chrono::milliseconds duration)
{
    if (!origin || text.isEmpty())
        return;
    m_queue.push_back(Message {origin, text, kind, duration});
    if (!m_current && !m_hiding)
        showNext();
}

void FloatingMessenger::enqueueWithAction(
    QWidget *origin, const QString &text, MessageKind kind, const QString &actionText, std::function<void()> action)
{
    if (!origin || text.isEmpty())
        return;
    m_queue.push_back(Message {origin, text, kind, std::chrono::milliseconds(0), actionText, std::move(action)});
    if (!m_current && !m_hiding)
        showNext();
}

void FloatingMessenger::triggerAction()
{
    if (!m_current || m_hiding || !m_current->action)
        return;
    std::function<void()> action = m_current->action;
    hideCurrent();
    action();
}

void FloatingMessenger::mousePressEvent(QMouseEvent *event)
{
    if (!m_current || m_current->actionText.isEmpty())
        return QWidget::mousePressEvent(event);
    if (actionRect().contains(event->position().toPoint()))
        triggerAction();
    else
        hideCurrent();
}

QRect FloatingMessenger::actionRect() const
{
    if (!m_current || m_current->actionText.isEmpty())
        return {};
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    const int w = QFontMetrics(bold).horizontalAdvance(m_current->actionText) + 2 * kPadH;
    return QRect(width() - w, 0, w, height());
}

bool FloatingMessenger::originGone(const Message &message) const
{
    if (!message.origin)
        return true;
    // A widget inside this navigator is gone with its route; one outside it (a window of its own)
    // counts as long as it exists, and so does the navigator itself, which outlives every route (a
    // flow whose screen went meanwhile speaks through it).
    if (message.origin != m_navigator && m_navigator->isAncestorOf(message.origin))
        return !m_navigator->isMounted(message.origin);
    return false;
}

void FloatingMessenger::showNext()
{
    while (!m_queue.empty() && originGone(m_queue.front()))
        m_queue.pop_front();
    if (m_queue.empty()) {
        m_current.reset();
        hide();
        return;
    }
    m_current = m_queue.front();
    m_queue.pop_front();
    const quint64 serial = ++m_serial;
    place();
    show();
    raise();
    if (m_animation)
        m_animation->stop();
    m_animation = animateValue(this, m_opacity, 1.0, kEnterMs, [this](qreal t) {
        m_opacity = Curves::easeOut().valueForProgress(t);
        update();
    });
    if (!m_current->actionText.isEmpty())
        return; // stays until acted on or dismissed
    Clock &clock = m_clock ? *m_clock : Clock::system();
    clock.singleShot(m_current->duration, this, [this, serial] {
        if (serial == m_serial && m_current)
            hideCurrent();
    });
}

void FloatingMessenger::hideCurrent()
{
    if (!m_current || m_hiding)
        return;
    m_hiding = true;
    ++m_serial;
    if (m_animation)
        m_animation->stop();
    m_animation = animateValue(
        this, 1.0 - m_opacity, 1.0, kExitMs,
        [this](qreal t) {
            m_opacity = 1.0 - t;
            update();
        },
        [this] {
            m_hiding = false;
            m_current.reset();
            hide();
            showNext();
        });
}

void FloatingMessenger::onRoutesChanged()
{
    if (m_current && !m_hiding && originGone(*m_current))
        hideCurrent();
}

bool FloatingMessenger::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_navigator && event->type() == QEvent::Resize && m_current)
        place();
    return QWidget::eventFilter(watched, event);
}

void FloatingMessenger::place()
{
    if (!m_current)
        return;
    const int available = m_navigator->width() - 2 * kMarginH;
    const int w = qMax(0, qMin(available, kMaxWidth));
    const int actionWidth
        = m_current->actionText.isEmpty() ? 0 : fontMetrics().horizontalAdvance(m_current->actionText) + 2 * kPadH;
    const QRect text = fontMetrics().boundingRect(
        QRect(0, 0, qMax(1, w - 2 * kPadH - actionWidth), 100000), Qt::TextWordWrap, m_current->text);
    const int h = text.height() + 2 * kPadV;
    setGeometry((m_navigator->width() - w) / 2, m_navigator->height() - kMarginBottom - h, w, h);
}

void FloatingMessenger::paintEvent(QPaintEvent *)
{
    if (!m_current)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), AppTheme::floatingMessageRadius, AppTheme::floatingMessageRadius);
    painter.fillPath(path, background(m_current->kind));
    painter.setFont(font());
    painter.setPen(AppTheme::white);
    const QRect action = actionRect();
    painter.drawText(rect().adjusted(kPadH, kPadV, -kPadH - action.width(), -kPadV),
        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, m_current->text);
    if (!action.isEmpty()) {
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        painter.setFont(bold);
        painter.drawText(action, Qt::AlignCenter, m_current->actionText);
    }
}

void showFloatingMessage(QWidget *origin, const QString &text, MessageKind kind, std::chrono::milliseconds duration)
{
    if (!origin)
        return;
    Navigator *navigator = Navigator::of(origin);
    if (!navigator)
        return;
    navigator->messenger()->enqueue(origin, text, kind, duration);
}

void showSuccessMessage(QWidget *origin, const QString &text, std::chrono::milliseconds duration)
{
    showFloatingMessage(origin, text, MessageKind::Success, duration);
}

void showFailureMessage(QWidget *origin, const QString &text, std::chrono::milliseconds duration)
{
    showFloatingMessage(origin, text, MessageKind::Failure, duration);
}

void showFailureMessageWithAction(
    QWidget *origin, const QString &text, const QString &actionText, std::function<void()> action)
{
    if (!origin)
        return;
    Navigator *navigator = Navigator::of(origin);
    if (!navigator)
        return;
    navigator->messenger()->enqueueWithAction(origin, text, MessageKind::Failure, actionText, std::move(action));
}

} // namespace quorvel
