#pragma once

#include "core/widgets/painting.h"
#include "core/widgets/registry_card_list.h"
#include "core/widgets/registry_views.h"
#include "features/patients/domain/patient.h"

#include <QAbstractTableModel>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace quorvel {

class RegistryTable;

// The registration time as the table shows it: local time, "Mar 7, 9:05 AM", no year.
QString patientShortDateTime(const QDateTime &instant);
// The doctor's name, or "—" when there is none or it is empty.
QString patientDoctorText(const Patient &patient);

// The patients a PatientsTable shows, one row each, in the table's six columns.
class PatientsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { idColumn, nameColumn, doctorColumn, testsColumn, dateColumn, actionsColumn };
    static constexpr int kColumnCount = 6;

    using QAbstractTableModel::QAbstractTableModel;

    // Every patient of `patients`, or only those at `rows` (in that order). The list itself is
    // shared, never copied patient by patient, so a search over a large registry stays cheap.
    void setPatients(QList<Patient> patients, std::optional<QList<qsizetype>> rows = std::nullopt);
    QList<Patient> patients() const;
    const Patient &patient(int row) const { return m_all.at(m_rows ? m_rows->at(row) : row); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows ? m_rows->size() : m_all.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : kColumnCount; }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<Patient> m_all;
    std::optional<QList<qsizetype>> m_rows;
};

// One patient on a narrow layout: the name with the display id at the end of its line, then the
// doctor, the tests and the registration time, each a small label over its value, and the View,
// Edit and Delete buttons at the end.
class PatientCard : public CardDelegate
{
    Q_OBJECT
public:
    static constexpr int kPadding = 16;

    using CardDelegate::CardDelegate;

    // The label and value pairs of a patient's card, in order.
    static QList<std::pair<QString, QString>> details(const Patient &patient);

    int cardHeight(const QModelIndex &index, int width) const override;
    void paintCard(QPainter &painter, const QRect &card, const QModelIndex &index, bool hovered) const override;
    QRect actionsArea(const QRect &card, const QModelIndex &index) const override;

private:
    // Every card is as tall as the next; asked once per card of a long registry, so kept.
    mutable int m_height = 0;
};

// The wide layout: a bordered panel holding the table.
class PatientsDataTable : public RoundedBox
{
    Q_OBJECT
public:
    explicit PatientsDataTable(PatientsModel *model, QWidget *parent = nullptr);
    RegistryTable *table() const { return m_table; }

private:
    RegistryTable *m_table;
};

// The narrow layout: one card per patient.
class PatientsCardList : public RegistryCardList
{
    Q_OBJECT
public:
    explicit PatientsCardList(PatientsModel *model, QWidget *parent = nullptr);
};

// The patients as a table from 600 pixels of its own width, as cards below that, in the order
// given. A press elsewhere on a row or card views the patient.
class PatientsTable : public RegistryViews
{
    Q_OBJECT
public:
    static constexpr int kTableFrom = 600;
    enum Action { viewAction, editAction, deleteAction };
    using PatientAction = std::function<void(const Patient &)>;

    PatientsTable(PatientAction onView, PatientAction onEdit, PatientAction onDelete, QWidget *parent = nullptr);

    void setPatients(QList<Patient> patients, std::optional<QList<qsizetype>> rows = std::nullopt);
    QList<Patient> patients() const { return m_model->patients(); }
    PatientsDataTable *dataTable() const { return m_dataTable; }
    PatientsCardList *cardList() const { return m_cardList; }
    PatientsModel *model() const { return m_model; }

private:
    void act(int row, int action);

    PatientAction m_onView;
    PatientAction m_onEdit;
    PatientAction m_onDelete;
    PatientsModel *m_model;
    PatientsDataTable *m_dataTable;
    PatientsCardList *m_cardList;
};

} // namespace quorvel
