#include "features/admin/presentation/admin_widgets.h"

#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/app_button.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kCardRadius = 12;

class AdminCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const AdminCell &cell = static_cast<const AdminTableModel *>(index.model())->cell(index);
        const QRect area = RegistryTable::contentRect(option.rect);
        if (!cell.icon.isEmpty()) {
            const QRect iconRect(area.left(), area.center().y() - 10, 20, 20);
            MaterialIcons::paint(*painter, iconRect, cell.icon, cell.iconColor);
            return;
        }
        if (cell.lines.isEmpty())
            return;
        if (cell.lines.size() == 1 && cell.maxLines > 1) {
            paintWrapped(
                *painter, area, cell.lines.first(), cell.styles.value(0, AppTextStyles::body()), cell.maxLines);
            return;
        }
        qreal total = 0;
        QList<TextStyle> styles;
        for (int i = 0; i < cell.lines.size(); ++i) {
            styles.append(cell.styles.isEmpty() ? AppTextStyles::body() : cell.styles.value(i, cell.styles.last()));
            total += styledLineHeight(styles.last());
        }
        qreal y = area.top() + (area.height() - total) / 2;
        for (int i = 0; i < cell.lines.size(); ++i) {
            const qreal h = styledLineHeight(styles.at(i));
            const QRectF line(area.left(), y, area.width(), h);
            drawStyledText(*painter, line, Qt::AlignLeft | Qt::AlignVCenter,
                elideStyledText(cell.lines.at(i), styles.at(i), area.width()), styles.at(i));
            y += h;
        }
    }

private:
    // Up to `maxLines` lines of the text, the last one cut with an ellipsis when more remains.
    static void paintWrapped(
        QPainter &painter, const QRect &area, const QString &text, const TextStyle &style, int maxLines)
    {
        QTextLayout layout(text, style.font());
        layout.beginLayout();
        QStringList lines;
        while (lines.size() < maxLines) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(area.width());
            lines.append(text.mid(line.textStart(), line.textLength()));
        }
        const bool more = layout.createLine().isValid();
        layout.endLayout();
        if (more && !lines.isEmpty()) {
            const int start = int(text.indexOf(lines.last()));
            lines.last() = elideStyledText(text.mid(start).simplified(), style, area.width());
        }
        const qreal h = styledLineHeight(style);
        qreal y = area.top() + (area.height() - h * lines.size()) / 2;
        for (const QString &line : std::as_const(lines)) {
            drawStyledText(painter, QRectF(area.left(), y, area.width(), h), Qt::AlignLeft | Qt::AlignVCenter,
                line.trimmed(), style);
            y += h;
        }
    }
};

} // namespace

namespace admin {

SectionCard::SectionCard(const QString &title, QWidget *content, QWidget *parent)
    : RoundedBox(AppTheme::white, AppTheme::border, kCardRadius, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 20);
    layout->setSpacing(14);
    m_title = makeLabel(title, AppTextStyles::body().withSize(15).withWeight(600), this);
    layout->addWidget(m_title);
    content->setParent(this);
    layout->addWidget(content);
}

QString SectionCard::title() const
{
    return m_title->text();
}

DetailRow::DetailRow(const QString &label, const QString &value, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QLabel *labelText = makeLabel(label, AppTextStyles::caption(), this);
    labelText->setFixedWidth(kLabelWidth);
    row->addWidget(labelText, 0, Qt::AlignTop);
    m_value = makeLabel(value, AppTextStyles::body(), this, true);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_value, 1);
}

QString DetailRow::value() const
{
    return m_value->text();
}

} // namespace admin

AdminTableModel::AdminTableModel(QStringList headers, QObject *parent)
    : QAbstractTableModel(parent)
    , m_headers(std::move(headers))
{ }

void AdminTableModel::setRows(QList<QList<AdminCell>> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

const AdminCell &AdminTableModel::cell(const QModelIndex &index) const
{
    static const AdminCell kEmpty;
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_rows.at(index.row()).size())
        return kEmpty;
    return m_rows.at(index.row()).at(index.column());
}

QVariant AdminTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    return cell(index).lines.join(QLatin1Char('\n'));
}

QVariant AdminTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    return m_headers.value(section);
}

AdminTable::AdminTable(QStringList headers, QList<RegistryColumn> columns, QWidget *parent)
    : BorderedPanel(parent)
    , m_model(new AdminTableModel(std::move(headers), this))
    , m_view(new RegistryTable(std::move(columns), {}, 15, this)) // the panel's corners less its border
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    m_view->setItemDelegate(new AdminCellDelegate(m_view));
    m_view->setModel(m_model);
    layout->addWidget(m_view);
}

CenteredFailure::CenteredFailure(const QString &message, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent)
    , m_message(message)
{
    auto *column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(
        new IconView(QStringLiteral("error_outline"), 40, AppTheme::dangerRed, this), 0, Qt::AlignHCenter);
    QLabel *text = makeLabel(message, AppTextStyles::body().withColor(AppTheme::muted), this, true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    if (onRetry) {
        m_retry = new AppButton(QStringLiteral("Try again"), AppButton::Variant::Text, QStringLiteral("refresh"), this);
        connect(m_retry, &AppButton::clicked, this, [onRetry = std::move(onRetry)] { onRetry(); });
        column->addWidget(m_retry, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
}

QWidget *centred(QWidget *child, QWidget *parent)
{
    auto *host = new QWidget(parent);
    auto *layout = new QVBoxLayout(host);
    layout->addStretch(1);
    child->setParent(host);
    layout->addWidget(child, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return host;
}

QWidget *centredSpinner(QWidget *parent)
{
    return centred(new ProgressSpinner(36, 3, AppTheme::brandBlue), parent);
}

void retire(QWidget *&shown)
{
    if (!shown)
        return;
    shown->hide();
    shown->deleteLater();
    shown = nullptr;
}

} // namespace quorvel
