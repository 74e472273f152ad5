#pragma once

#include "core/widgets/painting.h"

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

} // namespace quorvel
