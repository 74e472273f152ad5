#pragma once

#include "core/widgets/overlay_button.h"

#include <QAbstractButton>
#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QVariantAnimation>

namespace quorvel {

// The theme's buttons other than PrimaryButton: filled (brand blue, white label, radius 12),
// outlined (radius 10, 1-pixel border) and text buttons, each with an optional leading icon and
// the 120 ms hover and press overlays.
class AppButton : public OverlayButton
{
    Q_OBJECT
public:
    enum class Variant { Filled, Outlined, Text };

    AppButton(const QString &label, Variant variant = Variant::Filled, const QString &iconName = QString(),
        QWidget *parent = nullptr);

    Variant variant() const { return m_variant; }
    QString iconName() const { return m_iconName; }
    void setIconName(const QString &name);
    // The fill of a filled button, the label and icon colour of the others.
    void setAccent(const QColor &color);
    QColor accent() const { return m_accent; }
    void setBorderColor(const QColor &color);
    void setPadding(const QMargins &padding);
    void setIconSize(int size);
    void setLabelWeight(int weight);
    // Lets a long label break over lines when the button is given less than its one-line width.
    void setWordWrap(bool wrap);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wordWrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    qreal overlayTarget() const override;

private:
    qreal radius() const;
    QColor foreground() const;
    int iconWidth() const;
    // Where the label goes in a button `width` wide, and how it is drawn there.
    QRect labelBox(int width) const;
    int labelFlags() const;

    Variant m_variant;
    QString m_iconName;
    QColor m_accent;
    QColor m_borderColor;
    QMargins m_padding;
    int m_iconSize = 18;
    bool m_wordWrap = false;
};

// A round icon-only button (40 pixels) with a tooltip, such as the edit and delete actions of a
// table row.
class AppIconButton : public QAbstractButton
{
    Q_OBJECT
public:
    AppIconButton(const QString &iconName, const QColor &color, const QString &tooltip = QString(),
        QWidget *parent = nullptr, int iconSize = 20);

    QString iconName() const { return m_iconName; }
    void setIconName(const QString &name);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_iconName;
    QColor m_color;
    int m_iconSize;
};

} // namespace quorvel
