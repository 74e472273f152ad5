#pragma once

#include "core/widgets/painting.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppButton;

// A load failure: an error icon, the message and a "Try again" text button, left-aligned.
class ErrorState : public QWidget
{
    Q_OBJECT
public:
    ErrorState(const QString &message, std::function<void()> onRetry, QWidget *parent = nullptr);
    QString message() const { return m_message; }
    AppButton *retryButton() const { return m_retry; }

private:
    QString m_message;
    AppButton *m_retry;
};

// Keeps `panel` showing `message`: a panel with another message, or none, gives way to a new one
// placed at `index` of `layout`. The old one is deleted later, as this may run inside its own
// "Try again".
void placeErrorState(
    ErrorState *&panel, QBoxLayout *layout, int index, const QString &message, std::function<void()> onRetry);

// What a list shows before it has any item: an icon on a tinted tile, a heading, one line and,
// when given, a 200-pixel PrimaryButton that runs the add action, or an outlined button with a
// leading icon.
class EmptyStatePanel : public BorderedPanel
{
    Q_OBJECT
public:
    struct OutlinedAction
    {
        QString label;
        QString icon;
        std::function<void()> onPressed;
    };

    EmptyStatePanel(const QString &icon, const QString &heading, const QString &line,
        const QString &actionLabel = QString(), std::function<void()> onAction = {}, QWidget *parent = nullptr);
    EmptyStatePanel(const QString &icon, const QString &heading, const QString &line, OutlinedAction action,
        QWidget *parent = nullptr);

    // The add action's button, or null without one.
    QAbstractButton *actionButton() const { return m_action; }

private:
    QVBoxLayout *addText(const QString &icon, const QString &heading, const QString &line);

    QAbstractButton *m_action = nullptr;
};

// A list that a search or a filter left empty: a crossed-out search icon over one line.
class NoResultsPanel : public BorderedPanel
{
    Q_OBJECT
public:
    explicit NoResultsPanel(const QString &text, QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);

private:
    QLabel *m_label;
};

// A search that found nothing: "No matches for " with the query, as typed, in straight double
// quotation marks.
class NoSearchResults : public NoResultsPanel
{
    Q_OBJECT
public:
    explicit NoSearchResults(const QString &query, QWidget *parent = nullptr);
    void setQuery(const QString &query) { setText(textFor(query)); }
    static QString textFor(const QString &query);
};

// The content of a list screen in one of its states: loading, a load failure with "Try again",
// an empty list, a search or a filter that found nothing (or still searching), or the list itself. A state's panel
// stands in one slot of a layout and is made when its state begins; the panel before it is hidden
// and deleted later, as the switch may run inside that panel's own "Try again". Showing the state
// that already shows keeps its panel (an error keeps it while the message is the same).
class ListStates : public QObject
{
    Q_OBJECT
public:
    enum class State { loading, error, empty, noResults, list, searching };

    // The panels stand at `index` of `layout`, in the layout's widget. Until a state is shown
    // nothing is there.
    ListStates(QBoxLayout *layout, int index, QObject *parent = nullptr);

    // `widgets` show only with the list (the table, or the long list under a ListPage's head).
    void setListWidgets(QList<QWidget *> widgets);
    // `widgets` show with the list and over "no results": the filters that can bring rows back.
    void setFilterWidgets(QList<QWidget *> widgets);
    // How the loading panel is made; a CenteredProgress with its 32 pixels above and below
    // unless set.
    void setLoadingPanel(std::function<QWidget *()> make);

    void showLoading();
    // The loading panel under the filters, which stay: a search of the whole list on its way with
    // nothing to show yet (the field being typed in must not go).
    void showSearching();
    void showError(const QString &message, std::function<void()> onRetry);
    // The panel of an empty list, made by `make` unless the empty list already shows.
    void showEmpty(const std::function<QWidget *()> &make);
    // A NoResultsPanel with `text`.
    void showNoResults(const QString &text);
    // The screen's own panel for "no results", made by `make` unless it already shows.
    void showNoResults(const std::function<QWidget *()> &make);
    void showList();

    State state() const { return m_state; }
    // The panel in the slot; none while the list shows.
    QWidget *panel() const { return m_panel; }
    template<typename T>
    T *panelAs() const
    {
        return qobject_cast<T *>(m_panel.data());
    }

private:
    // Puts `state` on: the panel made by `make` (none for the list) unless `keep` says the
    // current one stays.
    void place(State state, bool keep, const std::function<QWidget *()> &make);

    QBoxLayout *m_layout;
    int m_index;
    QList<QPointer<QWidget>> m_listWidgets;
    QList<QPointer<QWidget>> m_filterWidgets;
    std::function<QWidget *()> m_makeLoading;
    State m_state = State::loading;
    bool m_started = false;
    // The "no results" that shows is the screen's own panel, not the shared one.
    bool m_ownNoResults = false;
    QPointer<QWidget> m_panel;
};

} // namespace quorvel
