#pragma once

#include "core/widgets/dialogs.h"

#include <QCalendarWidget>
#include <QDate>
#include <QTime>

#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class QTimeEdit;

namespace quorvel {

// The month grid of the date picker: the chosen day on a brand-blue disc, today ringed, days
// outside the month or the allowed range faint.
class AppCalendar : public QCalendarWidget
{
public:
    explicit AppCalendar(QWidget *parent = nullptr);

protected:
    void paintCell(QPainter *painter, const QRect &rect, QDate date) const override;
};

// The date picker's dialog card: the chosen day as a headline, a month calendar limited to
// [first, last], and "Cancel" / "OK". OK closes it with the chosen QDate.
class DatePickerCard : public DialogCard
{
public:
    DatePickerCard(QDate initial, QDate first, QDate last, QWidget *parent = nullptr);

    QCalendarWidget *calendar() const { return m_calendar; }
    QDate selectedDate() const;
    QDate firstDate() const;
    QDate lastDate() const;

private:
    void refreshHeadline();

    QCalendarWidget *m_calendar;
    QLabel *m_headline;
};

// Asks for a day between `first` and `last`. A range given backwards is put right, and an
// initial day outside it starts the picker on the nearest allowed day. Nothing when cancelled or
// dismissed.
QCoro::Task<std::optional<QDate>> showAppDatePicker(QWidget *context, QDate initial, QDate first, QDate last);

// The time picker's dialog card: an hour and minute editor in the user's clock format, with
// "Cancel" / "OK". OK closes it with the chosen QTime.
class TimePickerCard : public DialogCard
{
public:
    explicit TimePickerCard(QTime initial, QWidget *parent = nullptr);
    QTimeEdit *editor() const { return m_editor; }

private:
    QTimeEdit *m_editor;
};

// Asks for a time of day (hour and minute); nothing when cancelled or dismissed.
QCoro::Task<std::optional<QTime>> showAppTimePicker(QWidget *context, QTime initial);

} // namespace quorvel
