#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace quorvel {

// A navigation drawer over its host: a white panel sliding in from the left edge over a dimming
// barrier. A tap on the barrier or Escape closes it. It covers the whole host while open and
// takes no room otherwise.
class AppDrawer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 360;

    explicit AppDrawer(QWidget *host, int panelWidth = kDefaultWidth);

    // The drawer's content (owned by the drawer from now on).
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    void open();
    void close();
    bool isOpen() const { return m_open; }
    int panelWidth() const;

Q_SIGNALS:
    void opened();
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void place();
    void animateTo(qreal target);

    QWidget *m_host;
    int m_panelWidth;
    QPointer<QWidget> m_content;
    QWidget *m_panel;
    bool m_open = false;
    qreal m_progress = 0;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace quorvel
