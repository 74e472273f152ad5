#include "features/patients/presentation/patients_table.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/text_label.h"

#include <QLocale>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kNone = QStringLiteral("\u2014");
constexpr int kPanelRadius = 16;
constexpr int kDetailGap = 10;
constexpr int kDetailLabelGap = 2;
constexpr int kNameToDetails = 12;
constexpr int kDetailsToActions = 8;
constexpr int kIdGap = 12;

QList<RowAction> patientRowActions()
{
    return {RowAction {QStringLiteral("visibility_outlined"), AppTheme::muted, QStringLiteral("View")},
        RowAction {QStringLiteral("edit_outlined"), AppTheme::muted, QStringLiteral("Edit")},
        RowAction {QStringLiteral("delete_outline"), AppTheme::dangerRed, QStringLiteral("Delete")}};
}

TextStyle idStyle()
{
    return AppTextStyles::body().withWeight(600);
}

TextStyle cardNameStyle()
{
    return AppTextStyles::body().withWeight(600).withSize(15);
}

TextStyle detailLabelStyle()
{
    return AppTextStyles::caption().withSize(11.5);
}

// `text` on at most two lines of `width`, broken between words; the second line is cut with an
// ellipsis when the rest does not fit.
QStringList twoLines(const QString &text, const TextStyle &style, int width)
{
    if (styledTextWidth(text, style) <= width)
        return {text};
    const QStringList words = text.split(QLatin1Char(' '));
    QString first;
    int used = 0;
    for (; used < words.size(); ++used) {
        const QString candidate = first.isEmpty() ? words[used] : first + QLatin1Char(' ') + words[used];
        if (!first.isEmpty() && styledTextWidth(candidate, style) > width)
            break;
        first = candidate;
    }
    const QString rest = words.mid(used).join(QLatin1Char(' '));
    QStringList lines {elideStyledText(first, style, width)};
    if (!rest.isEmpty())
        lines << elideStyledText(rest, style, width);
    return lines;
}

// The table's cells; the actions column is drawn by the table itself.
class PatientCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect area = RegistryTable::contentRect(option.rect);
        const QString text = index.data().toString();
        switch (index.column()) {
        case PatientsModel::actionsColumn:
            return;
        case PatientsModel::testsColumn: {
            const TextStyle style = AppTextStyles::caption();
            const QStringList lines = twoLines(text, style, area.width());
            const int lineHeight = qCeil(styledLineHeight(style));
            int top = area.top() + (area.height() - lineHeight * int(lines.size())) / 2;
            for (const QString &line : lines) {
                drawStyledText(*painter, QRect(area.left(), top, area.width(), lineHeight),
                    Qt::AlignLeft | Qt::AlignVCenter, line, style);
                top += lineHeight;
            }
            return;
        }
        default: {
            const TextStyle style = index.column() == PatientsModel::idColumn ? idStyle()
                : index.column() == PatientsModel::dateColumn                 ? AppTextStyles::caption()
                                                                              : AppTextStyles::body();
            drawStyledText(
                *painter, area, Qt::AlignLeft | Qt::AlignVCenter, elideStyledText(text, style, area.width()), style);
        }
        }
    }
};

const Patient &patientOf(const QModelIndex &index)
{
    return static_cast<const PatientsModel *>(index.model())->patient(index.row());
}

int nameLineHeight()
{
    return qCeil(styledLineHeight(cardNameStyle()));
}

int detailsHeight()
{
    const int pair = qCeil(styledLineHeight(detailLabelStyle())) + kDetailLabelGap
        + qCeil(styledLineHeight(AppTextStyles::body()));
    return 3 * pair + 2 * kDetailGap;
}

} // namespace

QString patientShortDateTime(const QDateTime &instant)
{
    if (!instant.isValid())
        return kNone;
    return QLocale::c().toString(instant.toLocalTime(), QStringLiteral("MMM d, h:mm AP"));
}

QString patientDoctorText(const Patient &patient)
{
    return patient.doctorName && !patient.doctorName->isEmpty() ? *patient.doctorName : kNone;
}

// ---- PatientsModel -----------------------------------------------------------------------------

void PatientsModel::setPatients(QList<Patient> patients, std::optional<QList<qsizetype>> rows)
{
    beginResetModel();
    m_all = std::move(patients);
    m_rows = std::move(rows);
    endResetModel();
}

QList<Patient> PatientsModel::patients() const
{
    if (!m_rows)
        return m_all;
    QList<Patient> shown;
    shown.reserve(m_rows->size());
    for (qsizetype row : *m_rows)
        shown.append(m_all.at(row));
    return shown;
}

QVariant PatientsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    const Patient &patient = this->patient(index.row());
    switch (index.column()) {
    case idColumn:
        return patient.displayId();
    case nameColumn:
        return patient.fullName;
    case doctorColumn:
        return patientDoctorText(patient);
    case testsColumn:
        return patient.testsSummary();
    case dateColumn:
        return patientShortDateTime(patient.createdAt);
    default:
        return {};
    }
}

QVariant PatientsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const QStringList titles {QStringLiteral("Patient ID"), QStringLiteral("Patient Name"),
        QStringLiteral("Doctor"), QStringLiteral("Tests"), QStringLiteral("Date/Time"), QStringLiteral("Action")};
    return registryHeaderData(titles, section, orientation, role);
}

// ---- PatientCard -------------------------------------------------------------------------------

QList<std::pair<QString, QString>> PatientCard::details(const Patient &patient)
{
    return {{QStringLiteral("Doctor"), patientDoctorText(patient)}, {QStringLiteral("Tests"), patient.testsSummary()},
        {QStringLiteral("Date/Time"), patientShortDateTime(patient.createdAt)}};
}

int PatientCard::cardHeight(const QModelIndex &, int) const
{
    if (m_height == 0)
        m_height = kPadding + nameLineHeight() + kNameToDetails + detailsHeight() + kDetailsToActions
            + RowActions::kButtonSize + kPadding;
    return m_height;
}

void PatientCard::paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const
{
    const Patient &patient = patientOf(index);
    paintRoundedBox(painter, card, kPanelRadius, hovered ? AppTheme::lightFill : AppTheme::white, AppTheme::border);
    const QRect inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const int lineHeight = nameLineHeight();

    const TextStyle idText = AppTextStyles::caption();
    const QString id = patient.displayId();
    const int idWidth = qCeil(styledTextWidth(id, idText));
    drawStyledText(painter, QRect(inner.right() + 1 - idWidth, inner.top(), idWidth, lineHeight),
        Qt::AlignRight | Qt::AlignVCenter, id, idText);
    const TextStyle name = cardNameStyle();
    const QRect nameBox(inner.left(), inner.top(), qMax(0, inner.width() - idWidth - kIdGap), lineHeight);
    drawStyledText(painter, nameBox, Qt::AlignLeft | Qt::AlignVCenter,
        elideStyledText(patient.fullName, name, nameBox.width()), name);

    const TextStyle labelStyle = detailLabelStyle();
    const TextStyle valueStyle = AppTextStyles::body();
    const int labelHeight = qCeil(styledLineHeight(labelStyle));
    const int valueHeight = qCeil(styledLineHeight(valueStyle));
    int top = inner.top() + lineHeight + kNameToDetails;
    for (const auto &[label, value] : details(patient)) {
        drawStyledText(painter, QRect(inner.left(), top, inner.width(), labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
            elideStyledText(label, labelStyle, inner.width()), labelStyle);
        top += labelHeight + kDetailLabelGap;
        drawStyledText(painter, QRect(inner.left(), top, inner.width(), valueHeight), Qt::AlignLeft | Qt::AlignVCenter,
            elideStyledText(value, valueStyle, inner.width()), valueStyle);
        top += valueHeight + kDetailGap;
    }
}

QRect PatientCard::actionsArea(const QRect &card, const QModelIndex &) const
{
    const int top = card.top() + kPadding + nameLineHeight() + kNameToDetails + detailsHeight() + kDetailsToActions;
    // The icons' own edges line up with the padding; their round buttons reach past it.
    const int overhang = (RowActions::kButtonSize - RowActions::kIconSize) / 2;
    return QRect(card.left(), top, card.width() - kPadding + overhang, RowActions::kButtonSize);
}

// ---- PatientsDataTable, PatientsCardList -------------------------------------------------------

PatientsDataTable::PatientsDataTable(PatientsModel *model, QWidget *parent)
    : RoundedBox(AppTheme::white, AppTheme::border, kPanelRadius, parent)
    , m_table(new RegistryTable({2, 3, 2, 3, 2, 3}, patientRowActions(), kPanelRadius - 1, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_table);
    m_table->setItemDelegate(new PatientCellDelegate(m_table));
    m_table->setModel(model);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

PatientsCardList::PatientsCardList(PatientsModel *model, QWidget *parent)
    : RegistryCardList(patientRowActions(), parent)
{
    setCardDelegate(new PatientCard(this));
    setModel(model);
}

// ---- PatientsTable -----------------------------------------------------------------------------

PatientsTable::PatientsTable(PatientAction onView, PatientAction onEdit, PatientAction onDelete, QWidget *parent)
    : RegistryViews(kTableFrom, parent)
    , m_onView(std::move(onView))
    , m_onEdit(std::move(onEdit))
    , m_onDelete(std::move(onDelete))
    , m_model(new PatientsModel(this))
    , m_dataTable(new PatientsDataTable(m_model, this))
    , m_cardList(new PatientsCardList(m_model, this))
{
    setViews(m_dataTable, m_dataTable->table(), m_cardList);
    connect(this, &RegistryViews::actionTriggered, this, &PatientsTable::act);
    connect(this, &RegistryViews::rowActivated, this, [this](int row) { act(row, viewAction); });
}

void PatientsTable::setPatients(QList<Patient> patients, std::optional<QList<qsizetype>> rows)
{
    m_model->setPatients(std::move(patients), std::move(rows));
    updateGeometry();
}

void PatientsTable::act(int row, int action)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // A copy: the action may change the list (a delete) while it runs.
    const Patient patient = m_model->patient(row);
    const PatientAction &handler = action == deleteAction ? m_onDelete : action == editAction ? m_onEdit : m_onView;
    if (handler)
        handler(patient);
}

} // namespace quorvel
