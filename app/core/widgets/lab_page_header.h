#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;

namespace quorvel {

class LabBrandRow;
class LabNameSource;

// A one-pixel line in the border colour, as under the page header and between sidebar groups.
QWidget *makeBorderDivider(QWidget *parent);

// The header of a dashboard section: the lab's brand row, a divider, then the page title and
// subtitle with an optional trailing action. Below 600 pixels of its own width the brand row is
// compact and the action moves under the title, stretched to the full width.
class LabPageHeader : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 600;

    LabPageHeader(const QString &title, const QString &subtitle, QWidget *trailing = nullptr,
        std::shared_ptr<LabNameSource> labName = nullptr, QWidget *parent = nullptr);

    // Follows another source of the lab's name (null: none, so the brand row shows "Quorvel").
    void setLabNameSource(std::shared_ptr<LabNameSource> labName);
    void setTrailing(QWidget *trailing);
    QWidget *trailing() const { return m_trailing; }
    LabBrandRow *brandRow() const { return m_brand; }
    bool isNarrow() const { return m_narrow; }
    QString title() const;
    QString subtitle() const;
    void setSubtitle(const QString &subtitle);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshLabName();
    void relayoutTitleRow();

    std::shared_ptr<LabNameSource> m_labName;
    std::shared_ptr<void> m_labNameKeepAlive;
    QMetaObject::Connection m_labNameConnection;
    LabBrandRow *m_brand;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_texts;
    QWidget *m_titleRow;
    QPointer<QWidget> m_trailing;
    bool m_narrow = false;
};

} // namespace quorvel
