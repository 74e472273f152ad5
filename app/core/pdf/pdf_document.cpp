/*
 * Lays body blocks out onto pages between a header and a footer built for each page, and draws
 * those pages on a PDF writer, a printer or any paged device. pages() calls paginate with a
 * guessed page count until the count it gets back matches the guess, then caches the result;
 * addBody drops that cache. paginate opens each page through startPage, which lays out that page's
 * header and footer and leaves the space between them as the body area. paint walks the cached
 * pages and scales points to the device's resolution; toPdf and print only set the page size
 * before calling it.
 */
#include "core/pdf/pdf_document.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <deque>

namespace quorvel::pdf {

namespace {

// A footer whose height changes with the page count can change the count again; this settles
// within a pass or two in practice, the bound only keeps a pathological footer from spinning.
constexpr int kMaxLayoutPasses = 4;

// A clipped block gets the body area intersected into the clip, so nothing it draws past the
// body's end shows; save and restore keep that clip from reaching the blocks drawn after it.
void paintPlaced(QPainter &painter, const PlacedBlock &placed, const QRectF &clip)
{
    if (placed.clipped) {
        painter.save();
        painter.setClipRect(clip, Qt::IntersectClip);
        placed.block->paint(painter, placed.rect.topLeft());
        painter.restore();
    } else {
        placed.block->paint(painter, placed.rect.topLeft());
    }
}

} // namespace

void LaidOutPage::visit(const BlockVisitor &visitor) const
{
    if (header)
        header->block->visit(visitor, header->rect.topLeft());
    for (const PlacedBlock &placed : body)
        placed.block->visit(visitor, placed.rect.topLeft());
    if (footer)
        footer->block->visit(visitor, footer->rect.topLeft());
}

Document::Document(PageFormat format)
    : m_format(std::move(format))
{ }

void Document::addBody(BlockPtr block)
{
    if (block)
        m_body.push_back(std::move(block));
    // The cached layout is dropped on every call, even when a null block was ignored, so the next
    // pages() lays out again.
    m_pages.reset();
}

const QList<LaidOutPage> &Document::pages()
{
    if (!m_pages) {
        // The guess starts at one page. Example: guess 1 gives 3 pages, guess 3 gives 3 again, so
        // the loop stops. If the count still moves after kMaxLayoutPasses passes, the last layout
        // is kept, and its footers carry the previous guess.
        int count = 1;
        QList<LaidOutPage> pages;
        for (int pass = 0; pass < kMaxLayoutPasses; ++pass) {
            pages = paginate(count);
            if (pages.size() == count)
                break;
            count = int(pages.size());
        }
        m_pages = std::move(pages);
    }
    return *m_pages;
}

LaidOutPage Document::startPage(int pageNumber, int pageCount) const
{
    LaidOutPage page;
    page.info = PageInfo {pageNumber, pageCount};
    const double width = m_format.contentWidth();
    const QPointF origin(m_format.margins.left(), m_format.margins.top());
    double top = origin.y();
    // A null header function or a null block leaves the body starting at the top margin; otherwise
    // the body starts below the header.
    if (BlockPtr header = m_header ? m_header(page.info) : nullptr) {
        const QSizeF size = header->layout(width);
        page.header = PlacedBlock {header, QRectF(origin, size), false};
        top += size.height();
    }
    double bottom = m_format.size.height() - m_format.margins.bottom();
    if (BlockPtr footer = m_footer ? m_footer(page.info) : nullptr) {
        const QSizeF size = footer->layout(width);
        bottom -= size.height();
        page.footer = PlacedBlock {footer, QRectF(QPointF(origin.x(), bottom), size), false};
    }
    // std::max gives a zero-height body area rather than an inverted one when the header and
    // footer together fill the page.
    page.bodyArea = QRectF(QPointF(origin.x(), top), QPointF(origin.x() + width, std::max(top, bottom)));
    return page;
}

QList<LaidOutPage> Document::paginate(int pageCountGuess) const
{
    const double width = m_format.contentWidth();
    QList<LaidOutPage> pages;
    pages.append(startPage(1, pageCountGuess));
    double y = pages.last().bodyArea.top();
    // A deque lets the tail of a split block go back to the front, so it is placed before the next
    // body block.
    std::deque<BlockPtr> queue(m_body.begin(), m_body.end());
    while (!queue.empty()) {
        LaidOutPage *page = &pages.last();
        BlockPtr block = queue.front();
        const QSizeF size = block->layout(width);
        const double room = page->bodyArea.bottom() - y;
        const bool emptyPage = page->body.isEmpty();
        // A block that fits is placed at the running y and stays unclipped.
        if (size.height() <= room) {
            page->body.append(PlacedBlock {block, QRectF(QPointF(page->bodyArea.left(), y), size), false});
            y += size.height();
            queue.pop_front();
            continue;
        }
        // On an empty page a block that fits nowhere is cut into its smallest parts, and one that
        // cannot be cut is drawn cut off at the page's end: it never moves on for ever.
        if (auto parts = block->split(room, emptyPage)) {
            const QSizeF headSize = parts->first->layout(width);
            page->body.append(PlacedBlock {
                parts->first, QRectF(QPointF(page->bodyArea.left(), y), headSize), headSize.height() > room});
            queue.pop_front();
            queue.push_front(parts->second);
        } else if (emptyPage) {
            page->body.append(PlacedBlock {block, QRectF(QPointF(page->bodyArea.left(), y), size), true});
            queue.pop_front();
            if (queue.empty())
                break;
        }
        // Every case that does not fit ends the page, including the case where a split placed a
        // head.
        pages.append(startPage(int(pages.size()) + 1, pageCountGuess));
        y = pages.last().bodyArea.top();
    }
    return pages;
}

bool Document::paint(QPagedPaintDevice &device)
{
    const QList<LaidOutPage> &laidOut = pages();
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    // Layout is in points; the device may have any resolution.
    const double scale = device.logicalDpiX() / 72.0;
    for (qsizetype i = 0; i < laidOut.size(); ++i) {
        // begin() has already opened the first page, so only later pages ask for a new one.
        if (i > 0 && !device.newPage())
            return false;
        const LaidOutPage &page = laidOut[i];
        painter.save();
        painter.scale(scale, scale);
        if (page.header)
            page.header->block->paint(painter, page.header->rect.topLeft());
        for (const PlacedBlock &placed : page.body)
            paintPlaced(painter, placed, page.bodyArea);
        if (page.footer)
            page.footer->block->paint(painter, page.footer->rect.topLeft());
        painter.restore();
    }
    return painter.end();
}

QByteArray Document::toPdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The writer sits in its own scope so it is destroyed before the bytes are returned. A failed
    // paint returns an empty array.
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(
            QPageSize(m_format.size, QPageSize::Point), QPageLayout::Portrait, QMarginsF(), QPageLayout::Point));
        // Points as device units: no rounding of positions anywhere.
        writer.setResolution(72);
        if (!paint(writer))
            return {};
    }
    return bytes;
}

bool Document::print(QPrinter &printer)
{
    // Full page with zero margins puts the painter's origin at the paper's corner, which the
    // laid-out rectangles expect.
    printer.setFullPage(true);
    printer.setPageLayout(QPageLayout(
        QPageSize(m_format.size, QPageSize::Point), QPageLayout::Portrait, QMarginsF(), QPageLayout::Point));
    return paint(printer);
}

} // namespace quorvel::pdf
