#pragma once

#include <QProxyStyle>

namespace quorvel {

// Fusion underneath the generated style sheet, with the theme's timings (tooltips wait 400 ms)
// and the theme's check boxes: 18 pixels, rounded, filled in the brand blue with a white tick
// when on.
class QuorvelStyle : public QProxyStyle
{
    Q_OBJECT
public:
    QuorvelStyle();

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
        QStyleHintReturn *returnData = nullptr) const override;
    int pixelMetric(
        PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    // A calendar's month arrows are the theme's muted chevrons. Qt asks for them each time a
    // calendar is made; the platform's icon theme would be searched on disk for them each time
    // (some 14 ms under X11 without a desktop theme, as a date picker is opened).
    QIcon standardIcon(
        StandardPixmap icon, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;

    static constexpr int kCheckBoxSize = 18;
};

} // namespace quorvel
