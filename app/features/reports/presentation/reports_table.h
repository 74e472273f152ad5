#pragma once

#include "core/widgets/painting.h"
#include "core/widgets/registry_card_list.h"
#include "core/widgets/registry_views.h"
#include "features/reports/domain/lab_report.h"
#include "features/reports/presentation/reports_filters.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

#include <functional>

namespace quorvel {

class RegistryTable;

// "Mar 7, 9:05 AM": local time, no year; "—" for no time.
QString reportShortDateTime(const std::optional<QDateTime> &instant);

// The patient groups a ReportsTable shows, one row each, in its nine columns: the lab's groups
// that pass the filters, in their order. A change of filters changes the rows, not the groups.
class ReportGroupsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        idColumn,
        nameColumn,
        doctorColumn,
        testColumn,
        registeredColumn,
        resultColumn,
        technicianColumn,
        statusColumn,
        actionsColumn
    };
    static constexpr int kColumnCount = 9;

    using QAbstractTableModel::QAbstractTableModel;

    // All the groups; the filters apply to them.
    void setGroups(QList<PatientReportGroup> groups);
    void setFilters(ReportsFilters filters);
    const ReportsFilters &filters() const { return m_filters; }
    const QList<PatientReportGroup> &allGroups() const { return m_index.groups(); }
    // The groups shown, in order.
    QList<PatientReportGroup> groups() const;
    const PatientReportGroup &group(int row) const { return m_index.groups().at(sourceRow(row)); }
    // The row of the shown `row` among all the groups.
    int sourceRow(int row) const { return m_filtered ? m_rows.at(row) : row; }
    // Changes with every new list of groups (not with the filters).
    quint64 generation() const { return m_generation; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_filtered ? m_rows.size() : m_index.groups().size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : kColumnCount; }
    // The cell's text; the full text as the tooltip of the name, doctor, test and technician
    // columns, but none for "—".
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void applyFilters();

    ReportsFilterIndex m_index;
    ReportsFilters m_filters;
    bool m_filtered = false;
    QList<int> m_rows;
    quint64 m_generation = 0;
};

// One patient's group on a narrow layout: the tests with the status pill, the name and display
// id, four small label-over-value details that wrap, then the four actions.
class ReportCard : public CardDelegate
{
    Q_OBJECT
public:
    static constexpr int kPadding = 16;

    using CardDelegate::CardDelegate;

    // The label and value pairs of a group's card, in order.
    static QList<std::pair<QString, QString>> details(const PatientReportGroup &group);

    // The lines the details of a group take at an inner width, measured as the card draws them.
    static int detailLinesMeasured(const PatientReportGroup &group, int width);
    // The same for the group of a row, kept per group while the list and the width stay: a long
    // list's heights are summed at every layout. Dates are measured only where their width can
    // change the wrap.
    int detailLines(const QModelIndex &index, int width) const;

    int cardHeight(const QModelIndex &index, int width) const override;
    void paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const override;
    QRect actionsArea(const QRect &card, const QModelIndex &index) const override;

private:
    int lineCountFor(const PatientReportGroup &group, int width) const;
    qreal valueWidth(const QString &text) const;

    mutable QHash<QString, qreal> m_valueWidths;
    // The lines of the cards of a look (see lineCountFor) at m_looksWidth; 0 where the dates decide.
    mutable QHash<QString, qint8> m_looks;
    mutable int m_looksWidth = -1;
    mutable QList<qint8> m_lines;
    mutable int m_linesWidth = -1;
    mutable quint64 m_linesGeneration = 0;
};

// The wide layout: a bordered panel holding the table.
class ReportsDataTable : public RoundedBox
{
    Q_OBJECT
public:
    ReportsDataTable(ReportGroupsModel *model, QWidget *parent = nullptr);
    RegistryTable *table() const { return m_table; }

private:
    RegistryTable *m_table;
};

class ReportsCardList : public RegistryCardList
{
    Q_OBJECT
public:
    explicit ReportsCardList(ReportGroupsModel *model, QWidget *parent = nullptr);
};

// What the table's four actions do with a group. A release action pressed again on a row while
// it still runs there starts nothing; other rows and actions go ahead.
struct ReportGroupActions
{
    using Handler = std::function<void(const PatientReportGroup &)>;
    Handler view;
    Handler generatePdf;
    Handler print;
    Handler sendWhatsApp;
};

// The filtered groups as a table from 1000 pixels of its own width, as cards below that. A
// press elsewhere on a row or card views the group.
class ReportsTable : public RegistryViews
{
    Q_OBJECT
public:
    static constexpr int kTableFrom = 1000;
    enum Action { viewAction, pdfAction, printAction, whatsAppAction };

    explicit ReportsTable(ReportGroupActions actions, QWidget *parent = nullptr);

    // All the lab's groups; the filters apply to them.
    void setGroups(QList<PatientReportGroup> groups);
    void setFilters(ReportsFilters filters);
    // The groups shown, in order.
    QList<PatientReportGroup> groups() const { return m_model->groups(); }
    ReportGroupsModel *model() const { return m_model; }
    ReportsDataTable *dataTable() const { return m_dataTable; }
    ReportsCardList *cardList() const { return m_cardList; }

    // The tooltip of the PDF action: "Generate PDF" for one report, else "Generate Combined PDF".
    static QString pdfActionText(const PatientReportGroup &group);

private:
    void act(int row, int action);

    ReportGroupActions m_actions;
    ReportGroupsModel *m_model;
    ReportsDataTable *m_dataTable;
    ReportsCardList *m_cardList;
};

} // namespace quorvel
