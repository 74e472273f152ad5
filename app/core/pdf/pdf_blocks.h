#pragma once

// The building blocks of our printed documents (reports, receipts). Everything is measured in
// PDF points (1/72 inch) whatever the device: the document scales the painter to the device's
// resolution, so a PDF file and a printer get the same layout from the same code.
//
// A block is laid out for a width and then painted at a point; layout() may be called again for
// another width, and paint() draws the last layout.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMarginsF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QTextLayout;

namespace quorvel::pdf {

class Block;
using BlockPtr = std::shared_ptr<Block>;
using BlockVisitor = std::function<void(const Block &block, const QRectF &rect)>;

// Free width for blocks that should take their natural width.
inline constexpr double kUnbounded = 100000;

class Block
{
public:
    virtual ~Block() = default;

    // Lays the block out within `maxWidth` points and returns the size it takes.
    virtual QSizeF layout(double maxWidth) = 0;
    // Draws the last layout with its top-left corner at `origin`.
    virtual void paint(QPainter &painter, QPointF origin) const = 0;
    // Reports this block and then, in drawing order, every block inside it, with its rectangle.
    virtual void visit(const BlockVisitor &visitor, QPointF origin) const;

    // Blocks of a page body that may continue on the next page (tables) cut themselves so that
    // the first part is at most `maxHeight` high, for the width of the last layout. None when
    // nothing fits, unless `force` asks for the smallest first part however high it is.
    virtual std::optional<std::pair<BlockPtr, BlockPtr>> split(double maxHeight, bool force);
    // The least of the block worth leaving at a page's end, for the width of the last layout: the
    // whole block, unless it splits between rows (a table: its header row and first `rows` rows).
    virtual double leadHeight(int rows) const;

    QSizeF size() const { return m_size; }

protected:
    QSizeF m_size;
};

// The faces of our documents: Montserrat, and Liberation Sans where a document is set in
// Helvetica's metrics. Both fall back to DejaVu Sans for characters they lack.
enum class Typeface { montserrat, liberationSans };

struct TextStyle
{
    double size = 9;
    bool bold = false;
    QColor color = Qt::black;
    double letterSpacing = 0;
    Typeface face = Typeface::montserrat;

    TextStyle withColor(QColor c) const
    {
        TextStyle s = *this;
        s.color = c;
        return s;
    }
};

// The style's face in regular or bold, registered from the embedded fonts on first use; they are
// embedded in the PDF like every font Qt writes.
QFont documentFont(const TextStyle &style);

// Text that wraps at word boundaries (anywhere inside a word longer than the line); "\n" starts a
// new line. Its width is that of its widest line; `alignment` places the shorter lines.
class Text : public Block
{
public:
    Text(QString text, TextStyle style, Qt::Alignment alignment = Qt::AlignLeft);
    ~Text() override;

    QSizeF layout(double maxWidth) override;
    void paint(QPainter &painter, QPointF origin) const override;
    // Between lines: text higher than a page goes on on the next.
    std::optional<std::pair<BlockPtr, BlockPtr>> split(double maxHeight, bool force) override;

    const QString &text() const { return m_text; }
    const TextStyle &style() const { return m_style; }
    int lineCount() const;

private:
    QString m_text;
    TextStyle m_style;
    Qt::Alignment m_alignment;
    std::unique_ptr<QTextLayout> m_layout;
    double m_laidOutWidth = -1;
};

// Empty space of a fixed size.
class Gap : public Block
{
public:
    Gap(double width, double height)
        : m_fixed(width, height)
    { }
    QSizeF layout(double) override { return m_size = m_fixed; }
    void paint(QPainter &, QPointF) const override { }

private:
    QSizeF m_fixed;
};

struct BoxStyle
{
    QMarginsF padding;
    std::optional<QColor> fill;
    std::optional<QColor> borderColor;
    double borderWidth = 0;
    double radius = 0;
    std::optional<double> width; // fixed outer width
    std::optional<double> height; // fixed outer height
    bool fillWidth = false; // take the whole width given
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop; // of the child inside a larger box
    bool clip = false; // cut what the child draws outside the box
};

// A child with padding, an optional (rounded) fill and border, and an optional fixed size.
class Box : public Block
{
public:
    Box(BlockPtr child, BoxStyle style);

    QSizeF layout(double maxWidth) override;
    void paint(QPainter &painter, QPointF origin) const override;
    void visit(const BlockVisitor &visitor, QPointF origin) const override;
    // A box around a splittable child (a table set in from the sides) splits with it; each part
    // keeps the box's look.
    std::optional<std::pair<BlockPtr, BlockPtr>> split(double maxHeight, bool force) override;
    double leadHeight(int rows) const override;

    const BlockPtr &child() const { return m_child; }

private:
    QPointF childOffset() const;

    BlockPtr m_child;
    BoxStyle m_style;
};

enum class CrossAlign { start, center, end };

// A block made of child blocks, each drawn at the offset its layout found.
class Group : public Block
{
public:
    void paint(QPainter &painter, QPointF origin) const override;
    void visit(const BlockVisitor &visitor, QPointF origin) const override;

protected:
    explicit Group(std::vector<BlockPtr> children);

    std::vector<BlockPtr> m_children;
    std::vector<QPointF> m_offsets;
};

// Children stacked top to bottom, placed across by `align`. As wide as its widest child, or as
// wide as it may be with `fillWidth`.
class Column : public Group
{
public:
    explicit Column(std::vector<BlockPtr> children, CrossAlign align = CrossAlign::start, bool fillWidth = false);

    QSizeF layout(double maxWidth) override;
    // Between children, or inside the child that does not fit when it can split.
    std::optional<std::pair<BlockPtr, BlockPtr>> split(double maxHeight, bool force) override;

private:
    CrossAlign m_align;
    bool m_fillWidth;
};

// A heading over the block it introduces (a test's title over its results table): a page never
// ends under the heading alone. When the heading, `gap` and the block's first part of at least
// `keptRows` rows do not fit on what is left of a page, all of it starts on the next page.
class KeepWithNext : public Column
{
public:
    KeepWithNext(BlockPtr heading, double gap, BlockPtr next, int keptRows);

    std::optional<std::pair<BlockPtr, BlockPtr>> split(double maxHeight, bool force) override;
    double leadHeight(int rows) const override;

private:
    BlockPtr m_heading;
    double m_gap;
    BlockPtr m_next;
    int m_keptRows;
};

// How a row shares its width: fixed items first, then natural ones (their own width), and what
// remains goes to the flexible ones by their factors.
struct RowItem
{
    enum class Sizing { fixed, natural, flex };

    BlockPtr block;
    Sizing sizing = Sizing::natural;
    double value = 0; // the width (fixed) or the factor (flex)
    Qt::Alignment alignment = Qt::AlignLeft; // of the block inside its share

    static RowItem fixed(BlockPtr b, double width, Qt::Alignment a = Qt::AlignLeft)
    {
        return {std::move(b), Sizing::fixed, width, a};
    }
    static RowItem natural(BlockPtr b) { return {std::move(b), Sizing::natural, 0, Qt::AlignLeft}; }
    static RowItem flex(BlockPtr b, double factor = 1, Qt::Alignment a = Qt::AlignLeft)
    {
        return {std::move(b), Sizing::flex, factor, a};
    }
    static RowItem gap(double width);
};

class Row : public Group
{
public:
    explicit Row(std::vector<RowItem> items, CrossAlign align = CrossAlign::start);

    QSizeF layout(double maxWidth) override;

private:
    std::vector<RowItem> m_items;
    CrossAlign m_align;
};

// Children placed left to right, starting a new line when the next does not fit.
class Wrap : public Group
{
public:
    Wrap(std::vector<BlockPtr> children, double spacing, double runSpacing);

    QSizeF layout(double maxWidth) override;

private:
    double m_spacing;
    double m_runSpacing;
};

// A horizontal line of `thickness` centred in a band of `bandHeight`, across the whole width
// given (or `width` when set).
class Rule : public Block
{
public:
    Rule(double thickness, QColor color, double bandHeight = 0, std::optional<double> width = std::nullopt);

    QSizeF layout(double maxWidth) override;
    void paint(QPainter &painter, QPointF origin) const override;

private:
    double m_thickness;
    QColor m_color;
    double m_bandHeight;
    std::optional<double> m_width;
};

// A circle of `diameter`, filled and/or outlined.
class Circle : public Block
{
public:
    Circle(double diameter, std::optional<QColor> fill, std::optional<QColor> stroke = std::nullopt,
        double strokeWidth = 0);

    QSizeF layout(double) override { return m_size = QSizeF(m_diameter, m_diameter); }
    void paint(QPainter &painter, QPointF origin) const override;

private:
    double m_diameter;
    std::optional<QColor> m_fill;
    std::optional<QColor> m_stroke;
    double m_strokeWidth;
};

// A picture scaled to fit a box of fixed size, aspect kept and centred; a null picture leaves the
// box empty.
class Picture : public Block
{
public:
    Picture(QImage image, QSizeF box);

    QSizeF layout(double) override { return m_size = m_box; }
    void paint(QPainter &painter, QPointF origin) const override;

    const QImage &image() const { return m_image; }
    // Where the picture lands inside the box.
    QRectF fittedRect() const;

private:
    QImage m_image;
    QSizeF m_box;
};

// Free drawing in a box of fixed size, clipped to it.
class Canvas : public Block
{
public:
    using Painter = std::function<void(QPainter &painter, QSizeF size)>;
    Canvas(QSizeF size, Painter painter);

    QSizeF layout(double) override { return m_size = m_fixed; }
    void paint(QPainter &painter, QPointF origin) const override;

private:
    QSizeF m_fixed;
    Painter m_painter;
};

// Convenience makers, so that documents read as a tree.
inline BlockPtr text(QString t, TextStyle s, Qt::Alignment a = Qt::AlignLeft)
{
    return std::make_shared<Text>(std::move(t), s, a);
}
inline BlockPtr vgap(double height)
{
    return std::make_shared<Gap>(0, height);
}
inline BlockPtr hgap(double width)
{
    return std::make_shared<Gap>(width, 0);
}
inline BlockPtr box(BlockPtr child, BoxStyle style)
{
    return std::make_shared<Box>(std::move(child), std::move(style));
}
inline BlockPtr column(std::vector<BlockPtr> children, CrossAlign align = CrossAlign::start, bool fillWidth = false)
{
    return std::make_shared<Column>(std::move(children), align, fillWidth);
}
inline BlockPtr row(std::vector<RowItem> items, CrossAlign align = CrossAlign::start)
{
    return std::make_shared<Row>(std::move(items), align);
}

inline RowItem RowItem::gap(double width)
{
    return fixed(hgap(width), width);
}

} // namespace quorvel::pdf
