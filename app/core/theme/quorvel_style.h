#pragma once

#include <QProxyStyle>

namespace quorvel {

// Fusion underneath the generated style sheet, with the theme's timings (tooltips wait 400 ms).
class QuorvelStyle : public QProxyStyle
{
    Q_OBJECT
public:
    QuorvelStyle();

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
        QStyleHintReturn *returnData = nullptr) const override;
};

} // namespace quorvel
