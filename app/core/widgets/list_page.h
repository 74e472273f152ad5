#pragma once

#include <QAbstractScrollArea>

#include <functional>

class QWheelEvent;

namespace quorvel {

// Where a list shown in a window stands in a page's viewport: the window's top and height, and
// how far down the list's content the window begins.
struct ListWindow
{
    int y = 0;
    int height = 0;
    int offset = 0;

    // The window for content `contentHeight` tall whose top stands at `top` in a viewport
    // `viewportHeight` tall. The first `scrollingTop` pixels of the content (a frame and a header
    // row drawn by the window itself) move with the page before the content scrolls inside the
    // window; the window reaches up to `overhang` pixels below the viewport, so that a frame's
    // bottom edge stays out of sight until the content really ends there.
    static ListWindow of(int top, int contentHeight, int viewportHeight, int scrollingTop = 0, int overhang = 0);
};

// A long list on a ListPage. It says how tall all its content is (heightForWidth) but stands
// only over the part of the page in view, scrolled inside itself to what shows there, so it
// lays out, builds and draws only the rows in view.
class PagedList
{
public:
    // Places the list's window in its parent (the page's viewport, `width` wide and
    // `viewportHeight` tall) for content whose top stands at `top`, negative once scrolled past.
    virtual void placeWindow(int top, int width, int viewportHeight) = 0;
    // Set by the page: scrolls the page so that the content from `top` to `bottom` (in the
    // list's content) is in view.
    void setRevealer(std::function<void(int top, int bottom)> reveal) { m_reveal = std::move(reveal); }

protected:
    ~PagedList() = default;
    std::function<void(int top, int bottom)> m_reveal;
};

// The page of a list section: a head (header, filters and the panels of the list's states, real
// widgets at their natural height) with a long list under it, scrolling together as one column.
// The list is never as tall as its content: the page places it as a window over the visible
// part (see PagedList), so a list of a hundred thousand rows costs what its visible rows cost.
class ListPage : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit ListPage(QWidget *head, QWidget *parent = nullptr);

    // `list` (a QWidget that is a PagedList) stands under the head while it is not hidden.
    void setList(QWidget *list);
    QWidget *head() const { return m_head; }
    // The head's height at the viewport's width.
    int headHeight() const;
    // The height of the whole column: the head, and the list while it shows.
    int contentHeight() const;
    // Scrolls as little as needed to show the column from `top` to `bottom`.
    void reveal(int top, int bottom);

Q_SIGNALS:
    // The view came within a viewport's height of the column's end: a list read a page at a time
    // reads its next page. Said when the view comes there, and again while it stays there only when
    // the column's height changed (a page more), not on every scroll: a page that could not be read
    // is asked for again when the view leaves the end and comes back. (A list read afresh asks
    // again itself for a page asked for meanwhile: its new first page may be just as tall.)
    void nearEnd();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QWidget *m_head;
    QWidget *m_list = nullptr;
    PagedList *m_paged = nullptr;
    bool m_placing = false;
    bool m_again = false;
    bool m_nearEnd = false; // the view is within a viewport of the end, and was told
    int m_nearEndHeight = -1; // the column's height when it was told
};

// Hands the wheel turned over a list that does not scroll by itself to the page around it (the
// nearest scroll area above `list`), as a turn over the page would.
void passWheelToPage(QWidget *list, QWheelEvent *event);

// Makes `page` the whole content of the dashboard section `screen`.
ListPage *setSectionListPage(QWidget *screen, QWidget *head, QWidget *list);

} // namespace quorvel
