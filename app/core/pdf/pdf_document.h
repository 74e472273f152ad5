#pragma once

#include "core/pdf/pdf_blocks.h"

#include <QByteArray>
#include <QList>

class QPagedPaintDevice;
class QPrinter;

namespace quorvel::pdf {

struct PageInfo
{
    int pageNumber = 1; // 1-based
    int pageCount = 1;
};

struct PageFormat
{
    QSizeF size = a4();
    QMarginsF margins;

    // A4 portrait in points.
    static QSizeF a4() { return {595.28, 841.89}; }
    double contentWidth() const { return size.width() - margins.left() - margins.right(); }
};

// A block placed on a page, in page points.
struct PlacedBlock
{
    BlockPtr block;
    QRectF rect;
    bool clipped = false; // higher than the page allows: cut at the body's end
};

struct LaidOutPage
{
    PageInfo info;
    std::optional<PlacedBlock> header;
    std::optional<PlacedBlock> footer;
    QList<PlacedBlock> body;
    QRectF bodyArea; // between the header and the footer

    // Every placed block and the blocks inside it, header first, then body, then footer.
    void visit(const BlockVisitor &visitor) const;
};

// A multi-page flow: a header at the top of each page (it may differ from page to page), a
// footer at the bottom that knows the page count, and the body blocks between, flowing onto as
// many pages as they need. The page count is found by laying the pages out, and the pages are laid
// out again with it, so "Page n of N" is right even when the footer's height depends on it.
class Document
{
public:
    using PageBlock = std::function<BlockPtr(const PageInfo &page)>;

    explicit Document(PageFormat format = {});

    const PageFormat &format() const { return m_format; }
    void setHeader(PageBlock header) { m_header = std::move(header); }
    void setFooter(PageBlock footer) { m_footer = std::move(footer); }
    void addBody(BlockPtr block);

    // Lays out the pages on first use.
    const QList<LaidOutPage> &pages();

    // The PDF file, fonts embedded.
    QByteArray toPdf();
    // Draws the pages on a printer set up by the caller (printer, copies, duplex).
    bool print(QPrinter &printer);
    // Draws the pages on any paged device whose page size and margins are already set: full page,
    // origin at the page's top-left corner.
    bool paint(QPagedPaintDevice &device);

private:
    QList<LaidOutPage> paginate(int pageCountGuess) const;
    LaidOutPage startPage(int pageNumber, int pageCount) const;

    PageFormat m_format;
    PageBlock m_header;
    PageBlock m_footer;
    std::vector<BlockPtr> m_body;
    std::optional<QList<LaidOutPage>> m_pages;
};

} // namespace quorvel::pdf
