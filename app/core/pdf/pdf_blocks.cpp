#include "core/pdf/pdf_blocks.h"

#include "core/theme/app_fonts.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>

namespace quorvel::pdf {

namespace {

// Text is measured for a 96 dpi device with fonts sized so that one pixel is one point; drawing
// then only scales. 96 dpi because Qt scales absolute letter spacing by the device's dpi over 96
// (in whole numbers), which would drop it at 72. Design metrics keep the widths independent of
// any device's hinting.
constexpr double kMeasureDpi = 96;

QPaintDevice *measureDevice()
{
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        const int dotsPerMeter = qRound(kMeasureDpi / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return &device;
}

void ensureDocumentFonts()
{
    static const bool loaded = [] {
        AppFonts::loadFontFile(QStringLiteral(":/fonts/montserrat/Montserrat-Regular.ttf"));
        AppFonts::loadFontFile(QStringLiteral(":/fonts/montserrat/Montserrat-Bold.ttf"));
        AppFonts::loadFontFile(QStringLiteral(":/fonts/liberation/LiberationSans-Regular.ttf"));
        AppFonts::loadFontFile(QStringLiteral(":/fonts/liberation/LiberationSans-Bold.ttf"));
        AppFonts::loadFontFile(QStringLiteral(":/fonts/dejavu/DejaVuSans.ttf"));
        return true;
    }();
    (void)loaded;
}

double crossOffset(CrossAlign align, double space, double extent)
{
    switch (align) {
    case CrossAlign::center:
        return (space - extent) / 2;
    case CrossAlign::end:
        return space - extent;
    case CrossAlign::start:
        break;
    }
    return 0;
}

double horizontalOffset(Qt::Alignment alignment, double space, double extent)
{
    if (alignment & Qt::AlignRight)
        return space - extent;
    if (alignment & Qt::AlignHCenter)
        return (space - extent) / 2;
    return 0;
}

} // namespace

void Block::visit(const BlockVisitor &visitor, QPointF origin) const
{
    visitor(*this, QRectF(origin, m_size));
}

std::optional<std::pair<BlockPtr, BlockPtr>> Block::split(double, bool)
{
    return std::nullopt;
}

double Block::leadHeight(int) const
{
    return m_size.height();
}

QFont documentFont(const TextStyle &style)
{
    ensureDocumentFonts();
    QFont font;
    font.setFamilies(
        {style.face == Typeface::liberationSans ? QStringLiteral("Liberation Sans") : AppFonts::montserrat(),
            AppFonts::fallback()});
    font.setPointSizeF(style.size * 72 / kMeasureDpi);
    font.setWeight(style.bold ? QFont::Bold : QFont::Normal);
    font.setHintingPreference(QFont::PreferNoHinting);
    if (style.letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    return font;
}

Text::Text(QString text, TextStyle style, Qt::Alignment alignment)
    : m_text(std::move(text))
    , m_style(std::move(style))
    , m_alignment(alignment)
{ }

Text::~Text() = default;

int Text::lineCount() const
{
    return m_layout ? m_layout->lineCount() : 0;
}

QSizeF Text::layout(double maxWidth)
{
    // Pages are laid out more than once (the page count, split tables) at the same widths.
    if (m_layout && maxWidth == m_laidOutWidth)
        return m_size;
    m_laidOutWidth = maxWidth;
    QString shown = m_text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    m_layout = std::make_unique<QTextLayout>(shown, documentFont(m_style), measureDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);

    const double lineWidth = std::clamp(maxWidth, 0.0, kUnbounded);
    double y = 0;
    double widest = 0;
    m_layout->beginLayout();
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    m_layout->endLayout();
    widest = std::min(widest, lineWidth);
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        QTextLine line = m_layout->lineAt(i);
        line.setPosition(QPointF(horizontalOffset(m_alignment, widest, line.naturalTextWidth()), line.y()));
    }
    return m_size = QSizeF(widest, y);
}

void Text::paint(QPainter &painter, QPointF origin) const
{
    if (!m_layout || m_text.isEmpty())
        return;
    painter.setPen(m_style.color);
    m_layout->draw(&painter, origin);
}

std::optional<std::pair<BlockPtr, BlockPtr>> Text::split(double maxHeight, bool force)
{
    if (!m_layout || m_layout->lineCount() < 2)
        return std::nullopt;
    int fit = 0;
    while (fit < m_layout->lineCount() && m_layout->lineAt(fit).rect().bottom() <= maxHeight)
        ++fit;
    if (fit == 0 && force)
        fit = 1;
    if (fit == 0 || fit >= m_layout->lineCount())
        return std::nullopt;
    const int cut = m_layout->lineAt(fit).textStart();
    QString head = m_text.left(cut);
    // A break at a line feed would leave an empty last line in the first part.
    if (head.endsWith(QLatin1Char('\n')))
        head.chop(1);
    return std::make_pair(BlockPtr(std::make_shared<Text>(head, m_style, m_alignment)),
        BlockPtr(std::make_shared<Text>(m_text.mid(cut), m_style, m_alignment)));
}

Box::Box(BlockPtr child, BoxStyle style)
    : m_child(std::move(child))
    , m_style(std::move(style))
{ }

QSizeF Box::layout(double maxWidth)
{
    const QMarginsF &pad = m_style.padding;
    const double outer = m_style.width.value_or(maxWidth);
    const QSizeF child = m_child ? m_child->layout(std::max(0.0, outer - pad.left() - pad.right())) : QSizeF(0, 0);
    const double width = m_style.width ? *m_style.width
        : m_style.fillWidth            ? maxWidth
                                       : child.width() + pad.left() + pad.right();
    const double height = m_style.height.value_or(child.height() + pad.top() + pad.bottom());
    return m_size = QSizeF(width, height);
}

QPointF Box::childOffset() const
{
    if (!m_child)
        return {};
    const QMarginsF &pad = m_style.padding;
    const QSizeF inner(m_size.width() - pad.left() - pad.right(), m_size.height() - pad.top() - pad.bottom());
    const QSizeF child = m_child->size();
    double y = 0;
    if (m_style.alignment & Qt::AlignBottom)
        y = inner.height() - child.height();
    else if (m_style.alignment & Qt::AlignVCenter)
        y = (inner.height() - child.height()) / 2;
    return QPointF(pad.left() + horizontalOffset(m_style.alignment, inner.width(), child.width()), pad.top() + y);
}

void Box::paint(QPainter &painter, QPointF origin) const
{
    const QRectF rect(origin, m_size);
    if (m_style.fill || (m_style.borderColor && m_style.borderWidth > 0)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(m_style.fill ? QBrush(*m_style.fill) : QBrush(Qt::NoBrush));
        const bool bordered = m_style.borderColor && m_style.borderWidth > 0;
        painter.setPen(bordered ? QPen(*m_style.borderColor, m_style.borderWidth) : QPen(Qt::NoPen));
        // The border lies inside the box, so neighbours never overlap it.
        const double inset = bordered ? m_style.borderWidth / 2 : 0;
        const QRectF shape = rect.adjusted(inset, inset, -inset, -inset);
        if (m_style.radius > 0)
            painter.drawRoundedRect(shape, m_style.radius, m_style.radius);
        else
            painter.drawRect(shape);
        painter.restore();
    }
    if (!m_child)
        return;
    if (m_style.clip) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
        m_child->paint(painter, origin + childOffset());
        painter.restore();
    } else {
        m_child->paint(painter, origin + childOffset());
    }
}

void Box::visit(const BlockVisitor &visitor, QPointF origin) const
{
    Block::visit(visitor, origin);
    if (m_child)
        m_child->visit(visitor, origin + childOffset());
}

std::optional<std::pair<BlockPtr, BlockPtr>> Box::split(double maxHeight, bool force)
{
    if (!m_child || m_style.height)
        return std::nullopt;
    auto parts = m_child->split(maxHeight - m_style.padding.top() - m_style.padding.bottom(), force);
    if (!parts)
        return std::nullopt;
    return std::make_pair(BlockPtr(std::make_shared<Box>(parts->first, m_style)),
        BlockPtr(std::make_shared<Box>(parts->second, m_style)));
}

double Box::leadHeight(int rows) const
{
    if (!m_child || m_style.height)
        return m_size.height();
    return std::min(m_size.height(), m_style.padding.top() + m_style.padding.bottom() + m_child->leadHeight(rows));
}

Group::Group(std::vector<BlockPtr> children)
    : m_children(std::move(children))
{
    std::erase(m_children, nullptr);
}

void Group::paint(QPainter &painter, QPointF origin) const
{
    for (size_t i = 0; i < m_children.size() && i < m_offsets.size(); ++i)
        m_children[i]->paint(painter, origin + m_offsets[i]);
}

void Group::visit(const BlockVisitor &visitor, QPointF origin) const
{
    Block::visit(visitor, origin);
    for (size_t i = 0; i < m_children.size() && i < m_offsets.size(); ++i)
        m_children[i]->visit(visitor, origin + m_offsets[i]);
}

Column::Column(std::vector<BlockPtr> children, CrossAlign align, bool fillWidth)
    : Group(std::move(children))
    , m_align(align)
    , m_fillWidth(fillWidth)
{ }

QSizeF Column::layout(double maxWidth)
{
    double widest = 0;
    double height = 0;
    for (const BlockPtr &child : m_children) {
        const QSizeF size = child->layout(maxWidth);
        widest = std::max(widest, size.width());
        height += size.height();
    }
    const double width = m_fillWidth ? maxWidth : widest;
    m_offsets.clear();
    double y = 0;
    for (const BlockPtr &child : m_children) {
        m_offsets.emplace_back(crossOffset(m_align, width, child->size().width()), y);
        y += child->size().height();
    }
    return m_size = QSizeF(width, height);
}

namespace {

std::vector<RowItem> withBlocks(std::vector<RowItem> items)
{
    std::erase_if(items, [](const RowItem &item) { return !item.block; });
    return items;
}

std::vector<BlockPtr> blocksOf(const std::vector<RowItem> &items)
{
    std::vector<BlockPtr> blocks;
    for (const RowItem &item : items)
        blocks.push_back(item.block);
    return blocks;
}

} // namespace

std::optional<std::pair<BlockPtr, BlockPtr>> Column::split(double maxHeight, bool force)
{
    double y = 0;
    size_t i = 0;
    while (i < m_children.size() && y + m_children[i]->size().height() <= maxHeight)
        y += m_children[i++]->size().height();
    if (i >= m_children.size())
        return std::nullopt;
    std::vector<BlockPtr> head(m_children.begin(), m_children.begin() + qsizetype(i));
    std::vector<BlockPtr> tail;
    if (auto parts = m_children[i]->split(maxHeight - y, force && i == 0)) {
        head.push_back(parts->first);
        tail.push_back(parts->second);
    } else if (i == 0) {
        return std::nullopt;
    } else {
        tail.push_back(m_children[i]);
    }
    tail.insert(tail.end(), m_children.begin() + qsizetype(i) + 1, m_children.end());
    return std::make_pair(BlockPtr(std::make_shared<Column>(std::move(head), m_align, m_fillWidth)),
        BlockPtr(std::make_shared<Column>(std::move(tail), m_align, m_fillWidth)));
}

KeepWithNext::KeepWithNext(BlockPtr heading, double gap, BlockPtr next, int keptRows)
    : Column({heading, vgap(gap), next}, CrossAlign::start, true)
    , m_heading(std::move(heading))
    , m_gap(gap)
    , m_next(std::move(next))
    , m_keptRows(keptRows)
{ }

double KeepWithNext::leadHeight(int) const
{
    return m_heading->size().height() + m_gap + m_next->leadHeight(m_keptRows);
}

std::optional<std::pair<BlockPtr, BlockPtr>> KeepWithNext::split(double maxHeight, bool force)
{
    // Not even the heading with the start of what it introduces: all of it moves on, unless the
    // page is empty and it has to be cut somewhere.
    if (!force && maxHeight < leadHeight(m_keptRows))
        return std::nullopt;
    const double under = maxHeight - m_heading->size().height() - m_gap;
    auto parts = m_next->split(under, force);
    if (!parts)
        return std::nullopt;
    return std::make_pair(BlockPtr(std::make_shared<Column>(
                              std::vector<BlockPtr> {m_heading, vgap(m_gap), parts->first}, CrossAlign::start, true)),
        parts->second);
}

Row::Row(std::vector<RowItem> items, CrossAlign align)
    : Group(blocksOf(withBlocks(items)))
    , m_items(withBlocks(std::move(items)))
    , m_align(align)
{ }

QSizeF Row::layout(double maxWidth)
{
    const bool bounded = maxWidth < kUnbounded;
    std::vector<double> shares(m_items.size(), 0);
    double used = 0;
    double factors = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].sizing == RowItem::Sizing::fixed) {
            shares[i] = m_items[i].value;
            m_items[i].block->layout(shares[i]);
            used += shares[i];
        }
    }
    for (size_t i = 0; i < m_items.size(); ++i) {
        const RowItem &item = m_items[i];
        if (item.sizing == RowItem::Sizing::natural || (item.sizing == RowItem::Sizing::flex && !bounded)) {
            shares[i] = item.block->layout(std::max(0.0, maxWidth - used)).width();
            used += shares[i];
        } else if (item.sizing == RowItem::Sizing::flex) {
            factors += item.value;
        }
    }
    const double free = std::max(0.0, maxWidth - used);
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (bounded && m_items[i].sizing == RowItem::Sizing::flex && factors > 0) {
            shares[i] = free * m_items[i].value / factors;
            m_items[i].block->layout(shares[i]);
        }
    }
    const double width = bounded && factors > 0 ? maxWidth : used;
    double height = 0;
    for (const RowItem &item : m_items)
        height = std::max(height, item.block->size().height());

    m_offsets.clear();
    double x = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const QSizeF size = m_items[i].block->size();
        m_offsets.emplace_back(x + horizontalOffset(m_items[i].alignment, shares[i], size.width()),
            crossOffset(m_align, height, size.height()));
        x += shares[i];
    }
    return m_size = QSizeF(width, height);
}

Wrap::Wrap(std::vector<BlockPtr> children, double spacing, double runSpacing)
    : Group(std::move(children))
    , m_spacing(spacing)
    , m_runSpacing(runSpacing)
{ }

QSizeF Wrap::layout(double maxWidth)
{
    m_offsets.clear();
    double x = 0;
    double y = 0;
    double runHeight = 0;
    double widest = 0;
    for (const BlockPtr &child : m_children) {
        const QSizeF size = child->layout(maxWidth);
        if (x > 0 && x + size.width() > maxWidth) {
            y += runHeight + m_runSpacing;
            x = 0;
            runHeight = 0;
        }
        m_offsets.emplace_back(x, y);
        widest = std::max(widest, x + size.width());
        x += size.width() + m_spacing;
        runHeight = std::max(runHeight, size.height());
    }
    return m_size = QSizeF(widest, m_children.empty() ? 0 : y + runHeight);
}

Rule::Rule(double thickness, QColor color, double bandHeight, std::optional<double> width)
    : m_thickness(thickness)
    , m_color(color)
    , m_bandHeight(bandHeight)
    , m_width(width)
{ }

QSizeF Rule::layout(double maxWidth)
{
    return m_size = QSizeF(m_width.value_or(maxWidth), std::max(m_bandHeight, m_thickness));
}

void Rule::paint(QPainter &painter, QPointF origin) const
{
    painter.fillRect(
        QRectF(origin.x(), origin.y() + (m_size.height() - m_thickness) / 2, m_size.width(), m_thickness), m_color);
}

Circle::Circle(double diameter, std::optional<QColor> fill, std::optional<QColor> stroke, double strokeWidth)
    : m_diameter(diameter)
    , m_fill(fill)
    , m_stroke(stroke)
    , m_strokeWidth(strokeWidth)
{ }

void Circle::paint(QPainter &painter, QPointF origin) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(m_fill ? QBrush(*m_fill) : QBrush(Qt::NoBrush));
    const bool stroked = m_stroke && m_strokeWidth > 0;
    painter.setPen(stroked ? QPen(*m_stroke, m_strokeWidth) : QPen(Qt::NoPen));
    const double inset = stroked ? m_strokeWidth / 2 : 0;
    painter.drawEllipse(QRectF(origin, m_size).adjusted(inset, inset, -inset, -inset));
    painter.restore();
}

Picture::Picture(QImage image, QSizeF box)
    : m_image(std::move(image))
    , m_box(box)
{ }

QRectF Picture::fittedRect() const
{
    if (m_image.isNull() || m_image.width() <= 0 || m_image.height() <= 0)
        return {};
    const double scale = std::min(m_box.width() / m_image.width(), m_box.height() / m_image.height());
    const QSizeF fitted(m_image.width() * scale, m_image.height() * scale);
    return QRectF(QPointF((m_box.width() - fitted.width()) / 2, (m_box.height() - fitted.height()) / 2), fitted);
}

void Picture::paint(QPainter &painter, QPointF origin) const
{
    const QRectF target = fittedRect();
    if (target.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target.translated(origin), m_image);
    painter.restore();
}

Canvas::Canvas(QSizeF size, Painter painter)
    : m_fixed(size)
    , m_painter(std::move(painter))
{ }

void Canvas::paint(QPainter &painter, QPointF origin) const
{
    painter.save();
    painter.translate(origin);
    painter.setClipRect(QRectF(QPointF(0, 0), m_size), Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    m_painter(painter, m_size);
    painter.restore();
}

} // namespace quorvel::pdf
