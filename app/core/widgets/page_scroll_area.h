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

// Fills `section` with a transparent scroll area that scrolls `page` vertically as one column
// (the page colour behind the section shows through); returns it.
QScrollArea *fillWithScrollingPage(QWidget *section, QWidget *page);

} // namespace quorvel
