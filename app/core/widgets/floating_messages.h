#pragma once

#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <deque>

namespace quorvel {

class Clock;
class Navigator;

enum class MessageKind { Success, Failure, Info };

inline constexpr std::chrono::milliseconds kFloatingMessageDuration {4000};

// The floating messages of one navigator: one at a time at the bottom, the others queued. A
// message belongs to the widget that raised it and is not shown once that widget's screen is
// gone (popped, removed or destroyed), whether it was waiting or on screen.
class FloatingMessenger : public QWidget
{
    Q_OBJECT
public:
    explicit FloatingMessenger(Navigator *navigator);

    void enqueue(QWidget *origin, const QString &text, MessageKind kind, std::chrono::milliseconds duration);

    bool isShowing() const { return m_current.has_value(); }
    QString currentText() const { return m_current ? m_current->text : QString(); }
    MessageKind currentKind() const { return m_current ? m_current->kind : MessageKind::Info; }
    int pendingCount() const { return int(m_queue.size()); }
    // Hides the message on screen (the next one follows).
    void hideCurrent();
    // Timers go through this clock (tests use a fake one); null restores the system clock.
    void setClock(Clock *clock) { m_clock = clock; }

    static QColor background(MessageKind kind);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Message
    {
        QPointer<QWidget> origin;
        QString text;
        MessageKind kind;
        std::chrono::milliseconds duration;
    };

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

} // namespace quorvel
