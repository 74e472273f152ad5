#include "cut_text_check.h"

#include "core/widgets/registry_table.h"
#include "core/widgets/text_label.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollArea>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QTextItem>

#include <algorithm>
#include <optional>

namespace quorvel::render {

namespace {

const QChar kEllipsis(0x2026);

// A run of text as drawn, in the coordinates of the widget that drew it.
struct DrawnText
{
    QString text;
    QRectF rect;
    QFont font;
};

// Draws nothing; notes every text item with where it lands.
class TextRecordingEngine : public QPaintEngine
{
public:
    TextRecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    { }

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }
    void drawTextItem(const QPointF &p, const QTextItem &item) override
    {
        const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        texts.append({item.text(), m_transform.mapRect(box), item.font()});
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override { }
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override { }
    void drawPath(const QPainterPath &) override { }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { }
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override { }
    void drawRects(const QRectF *, int) override { }
    void drawRects(const QRect *, int) override { }
    void drawLines(const QLineF *, int) override { }
    void drawLines(const QLine *, int) override { }
    void drawEllipse(const QRectF &) override { }
    void drawPoints(const QPointF *, int) override { }
    Type type() const override { return QPaintEngine::User; }

    QList<DrawnText> texts;

private:
    QTransform m_transform;
};

class TextRecordingDevice : public QPaintDevice
{
public:
    explicit TextRecordingDevice(QSize size)
        : m_size(size)
    { }

    QPaintEngine *paintEngine() const override { return &m_engine; }
    QList<DrawnText> &texts() { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
    mutable TextRecordingEngine m_engine;
};

// The lines of text `widget` draws itself (not its children): runs on one baseline that touch
// are one line.
QList<DrawnText> linesDrawnBy(QWidget *widget)
{
    TextRecordingDevice device(widget->size());
    widget->render(&device, QPoint(), QRegion(widget->rect()), QWidget::RenderFlags());
    QList<DrawnText> runs = device.texts();
    std::sort(runs.begin(), runs.end(), [](const DrawnText &a, const DrawnText &b) {
        if (qAbs(a.rect.bottom() - b.rect.bottom()) > 1)
            return a.rect.bottom() < b.rect.bottom();
        return a.rect.left() < b.rect.left();
    });
    QList<DrawnText> lines;
    for (const DrawnText &run : runs) {
        if (!lines.isEmpty()) {
            DrawnText &last = lines.last();
            if (qAbs(last.rect.bottom() - run.rect.bottom()) <= 1 && run.rect.left() - last.rect.right() < 3
                && run.rect.left() >= last.rect.left()) {
                last.text += run.text;
                last.rect = last.rect.united(run.rect);
                continue;
            }
        }
        lines.append(run);
    }
    return lines;
}

QString plain(const QString &text)
{
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// The texts `widget` holds whole, as far as it tells: what a cut text of it was cut from.
QStringList textsHeldBy(QWidget *widget)
{
    QStringList texts;
    if (auto *label = qobject_cast<LineClampedLabel *>(widget))
        texts << label->fullText();
    if (auto *label = qobject_cast<QLabel *>(widget))
        texts << plain(label->text());
    if (auto *label = qobject_cast<ElidedLabel *>(widget))
        texts << label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        texts << button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        texts << edit->placeholderText() << edit->text();
    if (auto *box = qobject_cast<QComboBox *>(widget)) {
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
    }
    if (auto *header = qobject_cast<QHeaderView *>(widget); header && header->model()) {
        const int count
            = header->orientation() == Qt::Horizontal ? header->model()->columnCount() : header->model()->rowCount();
        for (int s = 0; s < count; ++s)
            texts << header->model()->headerData(s, header->orientation(), Qt::DisplayRole).toString();
    }
    if (auto *view = qobject_cast<QAbstractItemView *>(widget->parentWidget());
        view && view->viewport() == widget && view->model()) {
        const QAbstractItemModel *model = view->model();
        for (int r = 0; r < model->rowCount() && r < 500; ++r) {
            for (int c = 0; c < model->columnCount(); ++c)
                texts << model->index(r, c).data(Qt::DisplayRole).toString();
        }
    }
    texts.removeAll(QString());
    return texts;
}

// The layout inside `layout` (itself included) that holds `widget` as one of its own items.
QLayout *layoutHolding(QLayout *layout, const QWidget *widget)
{
    if (!layout)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == widget)
            return layout;
        if (QLayout *inner = layoutHolding(item->layout(), widget))
            return inner;
    }
    return nullptr;
}

// What the other items of `widget`'s row hold beyond what they ask for, plus what the row leaves
// empty: room the row could have given the widget.
int spareInRow(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    QLayout *layout = parent ? layoutHolding(parent->layout(), widget) : nullptr;
    if (!layout)
        return 0;
    const QRect row = layout->contentsRect();
    const QRect self = widget->geometry();
    QList<QLayoutItem *> items;
    auto *box = qobject_cast<QBoxLayout *>(layout);
    auto *grid = qobject_cast<QGridLayout *>(layout);
    if (box && (box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft)) {
        for (int i = 0; i < layout->count(); ++i)
            items << layout->itemAt(i);
    } else if (grid) {
        int index = grid->indexOf(const_cast<QWidget *>(widget));
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(index, &r, &c, &rs, &cs);
        for (int i = 0; i < grid->count(); ++i) {
            int ir = 0, ic = 0, irs = 0, ics = 0;
            grid->getItemPosition(i, &ir, &ic, &irs, &ics);
            if (ir <= r && r < ir + irs)
                items << grid->itemAt(i);
        }
    } else {
        // Alone on its row: what its row is wider than the widget.
        return qMax(0, row.width() - self.width());
    }
    int spare = 0;
    int used = 0;
    int left = row.right();
    int right = row.left();
    for (QLayoutItem *item : items) {
        const QWidget *other = item->widget();
        if (other && !other->isVisible())
            continue;
        const QRect at = item->geometry();
        if (at.width() <= 0)
            continue;
        left = qMin(left, at.left());
        right = qMax(right, at.right());
        used += at.width();
        if (other == widget)
            continue;
        if (item->spacerItem() && item->expandingDirections() & Qt::Horizontal)
            spare += at.width();
        else if (!item->spacerItem())
            spare += qMax(0, at.width() - qMax(item->sizeHint().width(), item->minimumSize().width()));
    }
    // What the row leaves empty at its ends.
    if (right >= left)
        spare += qMax(0, row.width() - (right - left + 1));
    return spare;
}

// Room for `widget` in its row and in the rows of the two widgets around it. A widget held at
// its largest width (a search box's 360, a sidebar's 240) takes no more however much its row
// leaves: a text cut inside it is cut by the layout's design, not by a row that kept room back.
int roomAround(const QWidget *widget)
{
    int room = 0;
    const QWidget *at = widget;
    for (int level = 0; level < 3 && at && at->parentWidget(); ++level) {
        if (qobject_cast<const QAbstractScrollArea *>(at) || at->isWindow())
            break;
        if (at->width() >= at->maximumWidth())
            break;
        room += spareInRow(at);
        at = at->parentWidget();
        if (qobject_cast<const QAbstractScrollArea *>(at->parentWidget()))
            break; // a scroll area's viewport: its width is the view's
    }
    return room;
}

// A table's columns: what they hold beyond their widest text (with `padding` either side), but
// for `except`.
int spareInTable(QAbstractItemView *view, int except)
{
    auto *table = qobject_cast<QTableView *>(view);
    if (!table || !view->model())
        return 0;
    QHeaderView *header = table->horizontalHeader();
    const QAbstractItemModel *model = view->model();
    // Cells are set in the body text, at most semi-bold; headings in the caption's size.
    const TextStyle cell = AppTextStyles::body().withWeight(600);
    const TextStyle heading = AppTextStyles::caption().withWeight(600);
    constexpr qreal padding = 16;
    // What a registry table keeps beyond a measured text for the rounding of small sizes.
    constexpr qreal slack = 2;
    int spare = 0;
    // A registry table's fixed columns (dates, status, actions) keep their width by design.
    const auto *registry = qobject_cast<const RegistryTable *>(view);
    for (int c = 0; c < model->columnCount(); ++c) {
        if (c == except || header->isSectionHidden(c) || (registry && registry->hasFixedWidth(c)))
            continue;
        qreal need = styledTextWidth(model->headerData(c, Qt::Horizontal).toString(), heading) + 2 * padding + slack;
        for (int r = 0; r < model->rowCount() && r < 200; ++r)
            need = qMax(
                need, styledTextWidth(model->index(r, c).data(Qt::DisplayRole).toString(), cell) + 2 * padding + slack);
        // The last column of a registry table holds the rows' icon buttons as well.
        if (registry && c == model->columnCount() - 1)
            need = qMax(need, qreal(registry->rowActions()->width()) + 2 * padding + slack);
        spare += qMax(0, int(header->sectionSize(c) - need));
    }
    return spare;
}

// Texts the program ends with an ellipsis of its own (a step under way): never cut.
bool endsAWholeWord(const QString &shown)
{
    const QString before = shown.chopped(1);
    return before.isEmpty() || !before.back().isLetterOrNumber() || shown.endsWith(QStringLiteral("ing…"));
}

QString describe(const QWidget *widget)
{
    QStringList names;
    for (const QWidget *w = widget; w && names.size() < 3; w = w->parentWidget()) {
        if (!w->objectName().isEmpty())
            names.prepend(w->objectName());
    }
    return QString::fromLatin1(widget->metaObject()->className())
        + (names.isEmpty() ? QString() : QStringLiteral(" in ") + names.join(QLatin1Char('/')));
}

} // namespace

QStringList cutTextFaults(QWidget &window)
{
    QStringList faults;
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (!widget->isVisible() || widget->width() <= 0 || widget->visibleRegion().isEmpty())
            continue;
        const QList<DrawnText> lines = linesDrawnBy(widget);
        QStringList held;
        bool heldRead = false;
        for (const DrawnText &line : lines) {
            const QString shown = line.text.trimmed();
            if (!shown.endsWith(kEllipsis) || shown.size() < 2)
                continue;
            if (!heldRead) {
                held = textsHeldBy(widget);
                heldRead = true;
            }
            if (held.contains(shown))
                continue; // the text itself ends so
            const QString start = shown.chopped(1).trimmed();
            std::optional<QString> full;
            for (const QString &text : held) {
                if (text.startsWith(start) && text.size() > start.size()) {
                    full = text;
                    break;
                }
            }
            if (!full && (!held.isEmpty() || endsAWholeWord(shown)))
                continue;
            // Measured in the font drawn, scaled as drawn (small sizes are drawn from a larger font).
            const QFontMetricsF metrics(line.font);
            const qreal drawnAdvance = metrics.horizontalAdvance(line.text);
            const qreal scale = drawnAdvance > 0 ? line.rect.width() / drawnAdvance : 1;
            const int missing
                = full ? qMax(1, int((metrics.horizontalAdvance(*full) - drawnAdvance) * scale + 0.5)) : 1;
            int room = 0;
            QString where;
            auto *view = qobject_cast<QAbstractItemView *>(widget->parentWidget());
            auto *header = qobject_cast<QHeaderView *>(widget);
            if (header && qobject_cast<QAbstractItemView *>(header->parentWidget())) {
                const int column = header->logicalIndexAt(line.rect.center().toPoint());
                room = spareInTable(qobject_cast<QAbstractItemView *>(header->parentWidget()), column);
                where = QStringLiteral("the heading of column %1").arg(column);
            } else if (view && view->viewport() == widget) {
                const QModelIndex index = view->indexAt(line.rect.center().toPoint());
                room = spareInTable(view, index.column());
                where = QStringLiteral("a cell of column %1").arg(index.column());
            } else {
                room = roomAround(widget);
                where = describe(widget);
            }
            // QUORVEL_RENDER_ALL_CUTS=1 lists every cut text, room or not (to see how short it is).
            static const bool everyCut = qEnvironmentVariableIntValue("QUORVEL_RENDER_ALL_CUTS") == 1;
            if (room >= missing || everyCut)
                faults << QStringLiteral("%1: \"%2\" is cut (%3 px short of \"%4\", its row has %5 px to spare)")
                              .arg(where, shown)
                              .arg(missing)
                              .arg(full.value_or(QStringLiteral("?")))
                              .arg(room);
        }
    }
    return faults;
}

} // namespace quorvel::render
