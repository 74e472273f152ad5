#include "core/widgets/date_picker.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/text_label.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QTextCharFormat>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

AppCalendar::AppCalendar(QWidget *parent)
    : QCalendarWidget(parent)
{
    setGridVisible(false);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    setFirstDayOfWeek(Qt::Sunday);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QTextCharFormat header;
    header.setForeground(AppTheme::muted);
    header.setBackground(AppTheme::white);
    header.setFontWeight(600);
    setHeaderTextFormat(header);
    QTextCharFormat weekend;
    weekend.setForeground(AppTheme::ink);
    setWeekdayTextFormat(Qt::Saturday, weekend);
    setWeekdayTextFormat(Qt::Sunday, weekend);
    // The month arrows are the theme's chevrons (QuorvelStyle gives them), at the icons' size.
    for (const char *arrow : {"qt_calendar_prevmonth", "qt_calendar_nextmonth"}) {
        if (auto *button = findChild<QToolButton *>(QLatin1String(arrow)))
            button->setIconSize(QSize(24, 24));
    }
}

void AppCalendar::paintCell(QPainter *painter, const QRect &rect, QDate date) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(rect, AppTheme::white);
    const bool inRange = date >= minimumDate() && date <= maximumDate();
    const bool inMonth = date.month() == monthShown() && date.year() == yearShown();
    const bool selected = date == selectedDate();
    const bool today = date == QDate::currentDate();
    const qreal side = qMin(rect.width(), rect.height()) - 4;
    const QRectF disc(rect.center().x() - side / 2 + 0.5, rect.center().y() - side / 2 + 0.5, side, side);
    QColor text = inRange && inMonth ? AppTheme::ink : AppTheme::faint;
    if (selected && inRange) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(AppTheme::brandBlue);
        painter->drawEllipse(disc);
        text = AppTheme::white;
    } else if (today) {
        painter->setPen(QPen(AppTheme::brandBlue, 1.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(disc);
        if (inRange)
            text = AppTheme::brandBlue;
    }
    painter->setPen(text);
    painter->setFont(AppTextStyles::body().withWeight(selected ? 600 : 400).font());
    painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
    painter->restore();
}

namespace {

// "Cancel" and "OK" at the end of a picker: OK closes it with what `chosen` gives.
void addPickerActions(DialogCard *card, std::function<RouteResult()> chosen)
{
    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 8, 0, 0);
    actions->setSpacing(8);
    actions->addStretch(1);
    auto *cancel = new AppButton(QStringLiteral("Cancel"), AppButton::Variant::Text, QString(), card);
    auto *ok = new AppButton(QStringLiteral("OK"), AppButton::Variant::Text, QString(), card);
    cancel->setObjectName(QStringLiteral("cancel"));
    ok->setObjectName(QStringLiteral("ok"));
    actions->addWidget(cancel);
    actions->addWidget(ok);
    card->footer()->addLayout(actions);
    QObject::connect(cancel, &QAbstractButton::clicked, card, [card] { card->close(RouteResult()); });
    QObject::connect(ok, &QAbstractButton::clicked, card, [card, chosen] { card->close(chosen()); });
}

} // namespace

DatePickerCard::DatePickerCard(QDate initial, QDate first, QDate last, QWidget *parent)
    : DialogCard(360, parent)
    , m_calendar(new AppCalendar(this))
{
    setObjectName(QStringLiteral("Select date"));
    if (!first.isValid())
        first = QDate(1900, 1, 1);
    if (!last.isValid())
        last = QDate(2100, 12, 31);
    if (last < first)
        std::swap(first, last);
    if (!initial.isValid())
        initial = QDate::currentDate();
    initial = qBound(first, initial, last);

    m_calendar->setMinimumDate(first);
    m_calendar->setMaximumDate(last);
    m_calendar->setSelectedDate(initial);
    m_calendar->setMinimumHeight(280);

    body()->addWidget(makeLabel(QStringLiteral("Select date"), AppTextStyles::caption().withWeight(600), this));
    body()->addSpacing(8);
    m_headline = makeLabel(QString(), AppTextStyles::heading().withSize(26), this);
    body()->addWidget(m_headline);
    body()->addSpacing(16);
    body()->addWidget(m_calendar);

    addPickerActions(this, [this] { return RouteResult(QVariant(selectedDate())); });

    connect(m_calendar, &QCalendarWidget::selectionChanged, this, &DatePickerCard::refreshHeadline);
    connect(m_calendar, &QCalendarWidget::activated, this, [this](QDate) { close(QVariant(selectedDate())); });
    refreshHeadline();
}

QDate DatePickerCard::selectedDate() const
{
    return m_calendar->selectedDate();
}

QDate DatePickerCard::firstDate() const
{
    return m_calendar->minimumDate();
}

QDate DatePickerCard::lastDate() const
{
    return m_calendar->maximumDate();
}

void DatePickerCard::refreshHeadline()
{
    m_headline->setText(
        QLocale(QLocale::English, QLocale::UnitedStates).toString(selectedDate(), QStringLiteral("ddd, MMM d")));
}

QCoro::Task<std::optional<QDate>> showAppDatePicker(QWidget *context, QDate initial, QDate first, QDate last)
{
    DialogOptions options;
    options.name = QStringLiteral("Select date");
    const RouteResult result = co_await showAppDialog(context, new DatePickerCard(initial, first, last), options);
    if (!result || !result->canConvert<QDate>() || !result->toDate().isValid())
        co_return std::nullopt;
    co_return result->toDate();
}

// ---- TimePickerCard ----------------------------------------------------------------------------

TimePickerCard::TimePickerCard(QTime initial, QWidget *parent)
    : DialogCard(300, parent)
    , m_editor(new QTimeEdit(initial.isValid() ? QTime(initial.hour(), initial.minute()) : QTime(0, 0), this))
{
    setObjectName(QStringLiteral("Select time"));
    m_editor->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
    m_editor->setFont(AppTextStyles::heading().font());
    m_editor->setMinimumHeight(48);
    // Typed, or stepped with the arrow keys and the wheel: the theme draws no spin arrows.
    m_editor->setButtonSymbols(QAbstractSpinBox::NoButtons);
    body()->addWidget(makeLabel(QStringLiteral("Select time"), AppTextStyles::caption().withWeight(600), this));
    body()->addSpacing(12);
    body()->addWidget(m_editor);

    addPickerActions(this, [this] {
        const QTime time = m_editor->time();
        return RouteResult(QVariant(QTime(time.hour(), time.minute())));
    });
}

QCoro::Task<std::optional<QTime>> showAppTimePicker(QWidget *context, QTime initial)
{
    DialogOptions options;
    options.name = QStringLiteral("Select time");
    QCoro::Task<RouteResult> showing = showAppDialog(context, new TimePickerCard(initial), options);
    const RouteResult result = co_await std::move(showing);
    if (!result || !result->canConvert<QTime>() || !result->toTime().isValid())
        co_return std::nullopt;
    co_return result->toTime();
}

} // namespace quorvel
