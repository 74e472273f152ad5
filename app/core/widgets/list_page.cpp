#include "core/widgets/list_page.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace quorvel {

namespace {
// What one step of the wheel or an arrow key scrolls, as a QScrollArea does.
constexpr int kSingleStep = 20;
} // namespace

ListWindow ListWindow::of(int top, int contentHeight, int viewportHeight, int scrollingTop, int overhang)
{
    ListWindow window;
    window.y = qMax(top, -scrollingTop);
    window.offset = window.y - top;
    window.height = qMax(0, qMin(contentHeight - window.offset, viewportHeight - window.y + overhang));
    return window;
}

ListPage::ListPage(QWidget *head, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_head(head)
{
    setObjectName(QStringLiteral("listPage"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QAbstractScrollArea#listPage { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(kSingleStep);
    m_head->setParent(viewport());
    m_head->setAutoFillBackground(false);
    m_head->installEventFilter(this);
}

void ListPage::setList(QWidget *list)
{
    m_list = list;
    m_paged = dynamic_cast<PagedList *>(list);
    Q_ASSERT(m_paged);
    list->setParent(viewport());
    list->installEventFilter(this);
    m_paged->setRevealer([this](int top, int bottom) {
        const int head = headHeight();
        reveal(head + top, head + bottom);
    });
    place();
}

int ListPage::headHeight() const
{
    const int width = viewport()->width();
    if (m_head->hasHeightForWidth()) {
        // Its minimum size hint knows no width: a fixed-height panel of wrapped text counts the lines
        // the text takes at its preferred width, and the extra height would push the head's items down.
        return qMin(qMax(m_head->heightForWidth(width), m_head->minimumHeight()), m_head->maximumHeight());
    }
    const int least = qMax(m_head->minimumSizeHint().height(), m_head->minimumHeight());
    return qMin(qMax(m_head->sizeHint().height(), least), m_head->maximumHeight());
}

int ListPage::contentHeight() const
{
    const bool listed = m_list && !m_list->isHidden();
    return headHeight() + (listed ? qMax(0, m_list->heightForWidth(viewport()->width())) : 0);
}

void ListPage::reveal(int top, int bottom)
{
    place();
    QScrollBar *bar = verticalScrollBar();
    int value = bar->value();
    if (bottom > value + viewport()->height())
        value = bottom - viewport()->height();
    if (top < value)
        value = top;
    bar->setValue(value);
}

void ListPage::place()
{
    if (m_placing) {
        m_again = true;
        return;
    }
    m_placing = true;
    // Showing or hiding the scroll bar changes the width, and so the heights: a few rounds settle.
    for (int round = 0; round < 4; ++round) {
        m_again = false;
        const int width = viewport()->width();
        const int height = viewport()->height();
        const int head = headHeight();
        QScrollBar *bar = verticalScrollBar();
        bar->setPageStep(height);
        bar->setRange(0, qMax(0, contentHeight() - height));
        const int offset = bar->value();
        m_head->setGeometry(0, -offset, width, head);
        if (m_list && !m_list->isHidden())
            m_paged->placeWindow(head - offset, width, height);
        if (!m_again)
            break;
    }
    m_placing = false;
    const QScrollBar *bar = verticalScrollBar();
    const int content = contentHeight();
    if (!m_list || m_list->isHidden() || bar->value() + 2 * viewport()->height() < content) {
        m_nearEnd = false;
        return;
    }
    if (m_nearEnd && content == m_nearEndHeight)
        return;
    m_nearEnd = true;
    m_nearEndHeight = content;
    Q_EMIT nearEnd();
}

void ListPage::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    place();
}

void ListPage::scrollContentsBy(int, int)
{
    place();
}

bool ListPage::viewportEvent(QEvent *event)
{
    // The list (or the head) asked for another size: it has no layout to ask, the page places it.
    if (event->type() == QEvent::LayoutRequest)
        place();
    return QAbstractScrollArea::viewportEvent(event);
}

bool ListPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_head && event->type() == QEvent::LayoutRequest)
        place();
    // The list shown or hidden changes the column at once: placed now, not at a later request,
    // so that it never shows at the geometry it had while hidden.
    if (watched == m_list && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        place();
    return QAbstractScrollArea::eventFilter(watched, event);
}

void passWheelToPage(QWidget *list, QWheelEvent *event)
{
    event->ignore();
    for (QWidget *widget = list->parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto *page = qobject_cast<QAbstractScrollArea *>(widget)) {
            // What a scroll area does with a turn over itself; a page at its end leaves the event
            // ignored, for whatever is around it.
            QCoreApplication::sendEvent(page->verticalScrollBar(), event);
            return;
        }
    }
}

ListPage *setSectionListPage(QWidget *screen, QWidget *head, QWidget *list)
{
    auto *page = new ListPage(head, screen);
    page->setList(list);
    auto *outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);
    return page;
}

} // namespace quorvel
