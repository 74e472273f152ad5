#pragma once

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>

namespace quorvel {

class Clock;
class Navigator;

enum class MessageKind { Success, Failure, Info };

inline constexpr std::chrono::milliseconds kFloatingMessageDuration {4000};

// The floating messages of one navigator: one at a time at the bottom, the others queued. A
// message belongs to the widget that raised it and is not shown once that widget's screen is
// gone (popped, removed or destroyed), whether it was waiting or on screen. A message raised by the
// navigator itself lasts as long as the navigator.
class FloatingMessenger : public QWidget
{
    Q_OBJECT
public:
    explicit FloatingMessenger(Navigator *navigator);

    void enqueue(QWidget *origin, const QString &text, MessageKind kind, std::chrono::milliseconds duration);
    // A message with an action at its end; it stays until the user presses the action (which
    // hides it, then runs) or dismisses it with a press elsewhere on it.
    void enqueueWithAction(QWidget *origin, const QString &text, MessageKind kind, const QString &actionText,
        std::function<void()> action);

    bool isShowing() const { return m_current.has_value(); }
    QString currentText() const { return m_current ? m_current->text : QString(); }
    MessageKind currentKind() const { return m_current ? m_current->kind : MessageKind::Info; }
    QString currentActionText() const { return m_current ? m_current->actionText : QString(); }
    int pendingCount() const { return int(m_queue.size()); }
    // Presses the action of the message on screen, as a click on it would.
    void triggerAction();
    // Hides the message on screen (the next one follows).
    void hideCurrent();
    // Timers go through this clock (tests use a fake one); null restores the system clock.
    void setClock(Clock *clock) { m_clock = clock; }

    static QColor background(MessageKind kind);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    struct Message
    {
        QPointer<QWidget> origin;
        QString text;
        MessageKind kind;
        std::chrono::milliseconds duration;
        QString actionText;
        std::function<void()> action;
    };

    QRect actionRect() const;

    bool originGone(const Message &message) const;
    void showNext();
    void place();
    void onRoutesChanged();

    Navigator *m_navigator;
    Clock *m_clock = nullptr;
    std::deque<Message> m_queue;
    std::optional<Message> m_current;
    quint64 m_serial = 0;
    bool m_hiding = false;
    qreal m_opacity = 0;
    QPointer<QVariantAnimation> m_animation;
};

// Shows `text` in the floating messenger of `origin`'s navigator, for `duration`.
void showFloatingMessage(QWidget *origin, const QString &text, MessageKind kind = MessageKind::Info,
    std::chrono::milliseconds duration = kFloatingMessageDuration);
// Green, for a success.
void showSuccessMessage(
    QWidget *origin, const QString &text, std::chrono::milliseconds duration = kFloatingMessageDuration);
// Red, for a failure.
void showFailureMessage(
    QWidget *origin, const QString &text, std::chrono::milliseconds duration = kFloatingMessageDuration);
// Red, with an action (such as "Retry"); stays until dismissed or acted on.
void showFailureMessageWithAction(
    QWidget *origin, const QString &text, const QString &actionText, std::function<void()> action);

} // namespace quorvel
