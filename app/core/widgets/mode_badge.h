#pragma once

#include <QWidget>

namespace quorvel {

// The pill that names the data mode: a computer icon and "Offline Mode" in amber, or a cloud icon
// and "Online Mode" in brand blue, on that colour at 10 % with a border at 40 %.
class ModeBadge : public QWidget
{
    Q_OBJECT
public:
    explicit ModeBadge(bool isOffline, QWidget *parent = nullptr);

    void setOffline(bool isOffline);
    bool isOffline() const { return m_offline; }
    QString text() const;
    QColor color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_offline;
};

} // namespace quorvel
