#pragma once

#include <QComboBox>

namespace quorvel {

// A choice from a list, drawn like the text fields (light fill, radius 12, a blue border while
// focused) with the chosen entry on one line, cut with an ellipsis, and a drop-down arrow. Each
// entry carries its value as item data.
class AppDropdown : public QComboBox
{
    Q_OBJECT
public:
    explicit AppDropdown(QWidget *parent = nullptr);

    // The index of the entry whose value is `value`, or -1.
    int indexOfValue(const QString &value) const;
    QString currentValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorvel
