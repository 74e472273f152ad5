#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>

namespace quorvel {

// A chip: a small rounded label with an optional icon. Filter chips turn blue-tinted when
// selected; segment chips (tab pairs) fill with brand blue; a chip may carry a remove cross.
// Selection changes animate their colours over 150 ms.
class AppChip : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Look { Filter, Segment };

    explicit AppChip(
        const QString &label, const QString &iconName = QString(), Look look = Look::Filter, QWidget *parent = nullptr);

    void setSelected(bool selected) { setChecked(selected); }
    bool isSelected() const { return isChecked(); }
    void setDeletable(bool deletable);
    bool isDeletable() const { return m_deletable; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    QRectF deleteArea() const;

    QString m_iconName;
    Look m_look;
    bool m_deletable = false;
    qreal m_selection = 0; // 0 plain .. 1 selected, animated
    QPointer<QVariantAnimation> m_animation;
};

} // namespace quorvel
