#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

class QWidget;

namespace quorvel {

class TooltipBubble;

// The application's tooltips: ink bubbles with rounded corners (radius 6) and white 11-pixel
// caption text, shown after 400 ms of hovering (the style's wake-up delay). Installed once by the
// root application; widgets keep using setToolTip.
class Tooltips : public QObject
{
    Q_OBJECT
public:
    explicit Tooltips(QObject *parent = nullptr);
    ~Tooltips() override;

    void install();
    // Shows `text` for `owner` with its top-left corner at `globalPos`.
    void showText(const QPoint &globalPos, const QString &text, QWidget *owner);
    void hideText();
    bool isShowing() const;
    QString text() const;

    static Tooltips *instance();

    // A tooltip for one area of `widget` (an action drawn in a list row): its text is the
    // widget's tooltip and the bubble opens under `area` rather than under the whole widget. An
    // empty text or an invalid area removes it.
    static void setToolTipArea(QWidget *widget, const QString &text, const QRect &area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TooltipBubble *m_bubble = nullptr;
    QPointer<QWidget> m_owner;
    QTimer m_hideTimer;
};

} // namespace quorvel
