#pragma once

// What the doctor and technician choosers share: the field that shows the choice, the bottom
// sheet that lists the registry under a search box, and the rule of the list and its add row.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>

#include "core/async/shared_task.h"
#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "core/utils/errors.h"
#include "core/widgets/dialogs.h"

#include <functional>
#include <memory>
#include <optional>

// moc cannot parse the coroutine headers; it needs nothing from them.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

class QAbstractListModel;
class QLabel;
class QLineEdit;
class QTimer;
class QListView;
class QVBoxLayout;

namespace quorvel {

class AppIconButton;
class BorderedPanel;
class InputBox;

// Which entries a query shows and whether it offers to add one. The query is trimmed; entries
// whose lower-cased name holds it show, in the list's order (all of them for a blank query). The
// add row is offered for a non-blank query that no name equals, ignoring case. A blank query over
// an empty registry shows the empty panel instead of a list.
struct StaffResults
{
    QList<int> shown; // indexes into the names
    QString trimmedQuery; // as typed apart from the blanks around it
    bool offersAdd = false;
    bool emptyRegistry = false;

    static StaffResults of(const QStringList &names, const QString &query);
};

// One row of a chooser's list.
struct StaffPickerEntry
{
    QString name;
    QString detail; // a second, smaller line; none when empty
};

// The field: a caption over a box with a search icon, the chosen name (or a grey placeholder) and
// a clear button while something is chosen and the field is enabled, else a chevron. The box opens
// the chooser, only while enabled. It keeps no choice of its own: the form hands it the name.
class StaffSelectBox : public QWidget
{
    Q_OBJECT
public:
    StaffSelectBox(const QString &caption, const QString &placeholder, QWidget *parent = nullptr);

    void setChosenName(const std::optional<QString> &name);
    void setOnOpen(std::function<void()> onOpen) { m_onOpen = std::move(onOpen); }
    void setOnClear(std::function<void()> onClear) { m_onClear = std::move(onClear); }

    QString shownText() const;
    bool showsPlaceholder() const { return !m_chosen.has_value(); }
    bool showsClearButton() const;
    QWidget *box() const;
    AppIconButton *clearButton() const { return m_clear; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QString m_placeholder;
    std::optional<QString> m_chosen;
    std::function<void()> m_onOpen;
    std::function<void()> m_onClear;
    BorderedPanel *m_box;
    QWidget *m_text; // the name, cut with an ellipsis
    AppIconButton *m_clear;
    QWidget *m_chevron;
};

// A line of small red text that slides open over 200 ms when it gets a message and shut when it
// loses it.
class SlidingErrorLine : public QWidget
{
    Q_OBJECT
public:
    explicit SlidingErrorLine(QWidget *parent = nullptr);

    void setMessage(const std::optional<QString> &message);
    std::optional<QString> message() const { return m_message; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    std::optional<QString> m_message;
    QLabel *m_label;
    qreal m_open = 0;
    QPointer<QVariantAnimation> m_animation;
};

class StaffResultsModel;

// The chooser's sheet: a drag handle, the title, the search box (focused on open), a slot for a
// message under it, a divider and the list area (progress, a load failure, the empty panel or the
// rows with the add row last). It keeps to `maxHeightFraction` of the window it covers and scrolls
// its list within. A subclass feeds it the registry's state and acts on taps.
class StaffPickerSheet : public QWidget
{
    Q_OBJECT
public:
    struct Texts
    {
        QString title;
        QString searchHint;
        QString entryIcon;
        QString emptyTitle;
        QString emptyLine;
        QString addRowFormat; // "Add \"%1\" as new doctor"
    };

    StaffPickerSheet(Texts texts, qreal maxHeightFraction, QWidget *parent = nullptr);
    ~StaffPickerSheet() override;

    QString title() const;
    QString query() const;
    void setQuery(const QString &query); // as if typed
    QLineEdit *searchEditor() const;

    // What the list area shows now.
    enum class Area { loading, failure, empty, list };
    Area area() const { return m_area; }
    QString failureText() const;
    // The rows on show: the names, then the add row's text when it is offered.
    QStringList rowTexts() const;
    const StaffResults &results() const { return m_results; }
    bool addRowBusy() const { return m_addRowBusy; }
    QListView *listView() const { return m_list; }

    // Taps a row as the user would: an entry by its place among the rows on show, or the add row.
    void tapRow(int row);
    void tapAddRow();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void showLoading();
    void showFailure(const QString &message);
    void showEntries(QList<StaffPickerEntry> entries);
    // The add row shows a spinner and ignores taps.
    void setAddRowBusy(bool busy);
    void setTitle(const QString &title);
    // Under the search box, above the divider (the doctor chooser's add error).
    void addUnderSearch(QWidget *widget);
    // A second page in place of the search and the list (the technician's add form).
    void setAlternatePage(QWidget *page);
    void showAlternatePage(bool shown);
    // Closes the sheet with `result`, unless it is already closing or closed.
    bool closeWith(const QVariant &result);
    bool isOpen() const;

    // The entry at `index` of the entries given last; the add row with the trimmed query.
    virtual void entryTapped(int index) = 0;
    virtual void addRowTapped(const QString &trimmedQuery) = 0;

    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshList();
    void setArea(Area area);
    void activate(int row);

    Texts m_texts;
    qreal m_maxHeightFraction;
    QList<StaffPickerEntry> m_entries;
    StaffResults m_results;
    Area m_area = Area::loading;
    bool m_addRowBusy = false;
    bool m_loaded = false;
    bool m_focusedOnce = false;

    QWidget *m_body;
    QLabel *m_title;
    QVBoxLayout *m_underSearch;
    InputBox *m_search;
    QWidget *m_listPage;
    QWidget *m_loading;
    QLabel *m_failure;
    QWidget *m_empty;
    QListView *m_list;
    StaffResultsModel *m_model;
    QTimer *m_spinnerTimer;
    QWidget *m_alternate = nullptr;
};

// The sheet over one registry's list controller: it follows the controller's list (loading, the
// registry's failure or `loadFailed`, the entries with `detail` under each name), closes with the
// tapped record, and finishes the adds of its subclass.
template<typename Controller>
class StaffRegistryPicker : public StaffPickerSheet
{
public:
    using Record = typename Controller::Record;
    using Failure = typename Controller::Failure;

protected:
    StaffRegistryPicker(AppContainer &container, const Provider<Controller> &provider, Texts texts,
        qreal maxHeightFraction, QString loadFailed, std::function<QString(const Record &)> detail, QWidget *parent)
        : StaffPickerSheet(std::move(texts), maxHeightFraction, parent)
        , m_watch(container, provider, [this] { attach(); })
        , m_loadFailed(std::move(loadFailed))
        , m_detail(std::move(detail))
    {
        attach();
    }
    ~StaffRegistryPicker() override { disconnect(m_connection); }

    std::shared_ptr<Controller> controller() const { return m_controller; }

    void entryTapped(int index) override
    {
        const auto &state = m_controller->state();
        if (state.hasValue() && index < state.value().size())
            closeWith(QVariant::fromValue(state.value().at(index)));
    }

    // Waits for `adding`, which must hold what it stores through (the sheet may close meanwhile).
    // While the sheet is open: closes it with the stored record, or hands `onFailure` the
    // registry's sentence (else `fallback`). A sheet closed by then does nothing more.
    QCoro::Task<> finishAdd(
        QCoro::Task<Record> adding, QString fallback, std::function<void(const QString &)> onFailure)
    {
        QPointer<StaffRegistryPicker> self(this);
        // Held for the call: the sheet, and with it its watch, may go while the record is stored.
        std::shared_ptr<Controller> keepAlive = m_controller;
        std::exception_ptr failure;
        std::optional<Record> stored;
        try {
            stored = co_await std::move(adding);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !self->isOpen())
            co_return;
        if (stored)
            self->closeWith(QVariant::fromValue(*stored));
        else
            onFailure(failureMessageOr<Failure>(failure, fallback));
    }

private:
    void attach()
    {
        disconnect(m_connection);
        m_controller = m_watch.get();
        m_connection = connect(m_controller.get(), &StateNotifier::changed, this, [this] { sync(); });
        sync();
    }

    void sync()
    {
        const auto &state = m_controller->state();
        if (state.hasError()) {
            showFailure(failureMessageOr<Failure>(state.error(), m_loadFailed));
            return;
        }
        if (!state.hasValue()) {
            showLoading();
            return;
        }
        QList<StaffPickerEntry> entries;
        for (const Record &record : state.value())
            entries.append(StaffPickerEntry {record.name, m_detail ? m_detail(record) : QString()});
        showEntries(std::move(entries));
    }

    ProviderWatch<Controller> m_watch;
    std::shared_ptr<Controller> m_controller;
    QMetaObject::Connection m_connection;
    QString m_loadFailed;
    std::function<QString(const Record &)> m_detail;
};

// Opens `Sheet` as a bottom sheet over `context`'s screen; the record it closes with, or none when
// it was dismissed. The sheet keeps itself to its own share of the window's height.
template<typename Sheet>
QCoro::Task<std::optional<typename Sheet::Record>> showStaffPicker(AppContainer &container, QWidget *context)
{
    using Record = typename Sheet::Record;
    SheetOptions options;
    options.fullHeight = true;
    options.name = Sheet::kTitle;
    QCoro::Task<RouteResult> shown = showAppBottomSheet(context, new Sheet(container), options);
    const RouteResult result = co_await std::move(shown);
    if (!result || !result->template canConvert<Record>())
        co_return std::nullopt;
    co_return result->template value<Record>();
}

// The field of one registry: the chosen record's name, or the placeholder. A tap opens `Sheet` and
// hands what it picks to `onChange`; the clear button hands none. The form owns the choice and
// gives it back through setSelected.
template<typename Sheet>
class StaffRecordSelectField : public StaffSelectBox
{
public:
    using Record = typename Sheet::Record;
    using OnChange = std::function<void(const std::optional<Record> &)>;

    StaffRecordSelectField(
        AppContainer &container, const QString &caption, const QString &placeholder, OnChange onChange, QWidget *parent)
        : StaffSelectBox(caption, placeholder, parent)
        , m_container(container)
        , m_onChange(std::move(onChange))
    {
        setOnOpen([this] { fireAndForget(openPicker(), objectName() + QStringLiteral(": pick")); });
        setOnClear([this] {
            if (m_onChange)
                m_onChange(std::nullopt);
        });
    }

    void setSelected(const std::optional<Record> &record)
    {
        m_selected = record;
        setChosenName(record ? std::optional<QString>(record->name) : std::nullopt);
    }
    const std::optional<Record> &selected() const { return m_selected; }

    QCoro::Task<> openPicker()
    {
        if (!isEnabled())
            co_return;
        QPointer<StaffRecordSelectField> self(this);
        QCoro::Task<std::optional<Record>> picking = showStaffPicker<Sheet>(m_container, this);
        const std::optional<Record> picked = co_await std::move(picking);
        if (self && picked && self->m_onChange)
            self->m_onChange(picked);
    }

private:
    AppContainer &m_container;
    OnChange m_onChange;
    std::optional<Record> m_selected;
};

} // namespace quorvel
