#pragma once

#include "core/widgets/overlay_button.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include <functional>

namespace quorvel {

// The full-width, 50-pixel filled button of every form. It works only while it has an action and
// is not loading; while loading it shows a white spinner in place of its label.
class PrimaryButton : public OverlayButton
{
    Q_OBJECT
public:
    explicit PrimaryButton(const QString &label, std::function<void()> onPressed = {}, QWidget *parent = nullptr);

    QString label() const { return text(); }
    void setLabel(const QString &label);
    // An empty action disables the button.
    void setOnPressed(std::function<void()> onPressed);
    bool hasAction() const { return bool(m_onPressed); }
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    // The spinner's diameter and stroke (22 and 2.4 unless a form asks for a smaller one).
    void setSpinnerSize(int size, qreal strokeWidth);
    int spinnerSize() const { return m_spinnerSize; }
    qreal spinnerStrokeWidth() const { return m_spinnerStroke; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    qreal overlayTarget() const override;

private:
    void refreshEnabled();

    std::function<void()> m_onPressed;
    bool m_loading = false;
    int m_spinnerSize = 22;
    qreal m_spinnerStroke = 2.4;
    qreal m_labelOpacity = 1; // cross-fade between the label ...
    qreal m_spinnerOpacity = 0; // ... and the spinner
    QPointer<QVariantAnimation> m_fadeAnimation;
    QTimer m_spinTimer;
    QElapsedTimer m_spinClock;
};

} // namespace quorvel
