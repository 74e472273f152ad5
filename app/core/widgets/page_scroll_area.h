#pragma once

#include <QScrollArea>

namespace quorvel {

// The page of a list screen: the page fills the height it is given, so a list inside it can take
// the rest of the height and scroll on its own; the page itself scrolls only when the window is
// shorter than the page's minimum (its header, controls and a few rows).
class PageScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit PageScrollArea(QWidget *page, QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    bool m_placing = false;
};

// Makes `page` the whole content of the dashboard section `screen`, scrolling vertically as one
// column, with the page colour behind the section showing through.
QScrollArea *setSectionPage(QWidget *screen, QWidget *page);

// A frameless scroll area whose content follows its width (and, with horizontal scrolling on,
// keeps its own minimum width), with whatever is behind it showing through.
QScrollArea *makeTransparentScrollArea(
    QWidget *content, Qt::ScrollBarPolicy horizontal = Qt::ScrollBarAlwaysOff, QWidget *parent = nullptr);

} // namespace quorvel
