#pragma once

#include "core/widgets/navigator.h"

#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

// The white, 20-pixel-rounded card of a dialog. Its body scrolls when the window is too short
// for it; the header (a title row) and the footer (the actions) stay in view.
class DialogCard : public QWidget
{
public:
    explicit DialogCard(int preferredWidth = 560, QWidget *parent = nullptr);

    QVBoxLayout *header() const { return m_header; }
    QVBoxLayout *body() const { return m_body; }
    QVBoxLayout *footer() const { return m_footer; }
    void setPreferredWidth(int width);
    int preferredWidth() const { return m_preferredWidth; }
    // Closes the dialog holding this card with `result`.
    void close(RouteResult result);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updateScrollPolicy();

    int m_preferredWidth;
    QWidget *m_headerWidget;
    QVBoxLayout *m_header;
    QWidget *m_bodyWidget;
    QScrollArea *m_scroll;
    QVBoxLayout *m_body;
    QWidget *m_footerWidget;
    QVBoxLayout *m_footer;
};

class AppIconButton;

// The title row of an add or edit form: the title in the heading style, taking the row's width,
// and the muted "close" button (tooltip "Close") at its right, 8 pixels apart.
struct FormTitleRow
{
    QHBoxLayout *row;
    QLabel *title;
    AppIconButton *close;
};

// Adds a form's title row to `layout` of `card`: its header, where the row stays in view while
// the form scrolls, or the top of its body. The close button runs `onClose`.
FormTitleRow addFormTitleRow(DialogCard *card, QBoxLayout *layout, const QString &title, std::function<void()> onClose);

struct DialogOptions
{
    bool barrierDismissible = true;
    QString name; // what tests see in the list of dialogs that were answered
};

// Shows `content` as a dialog over the navigator of `context` (or the root navigator) and
// completes with what it pops with; a dismissal (tap outside, Escape) gives nothing. Without a
// navigator nothing is shown and the answer is nothing.
QCoro::Task<RouteResult> showAppDialog(QWidget *context, QWidget *content, DialogOptions options = {});

// Shows an add or edit form, named by its object name: true or false as it closes with, nothing
// when dismissed.
QCoro::Task<std::optional<bool>> showFormDialog(QWidget *context, DialogCard *form);

struct ConfirmDialogSpec
{
    QString title;
    QString message;
    QString confirmLabel = QStringLiteral("Confirm");
    QString cancelLabel = QStringLiteral("Cancel");
    bool destructive = false; // the confirming action in danger red
    bool barrierDismissible = true;
};

// A question with two actions: true from the confirming one, false from "Cancel", nothing when
// dismissed.
QCoro::Task<std::optional<bool>> showConfirmDialog(QWidget *context, ConfirmDialogSpec spec);

// The confirmation every deletion asks first: "Cancel" and a red "Delete". Only true deletes;
// false and a dismissal both mean no.
QCoro::Task<std::optional<bool>> confirmDeletion(QWidget *context, QString title, QString message);

// The dialog card a confirmation shows (exposed for the screen renderer).
DialogCard *buildConfirmCard(const ConfirmDialogSpec &spec);

// A notice: the title, the message and one "OK" that closes it with nothing.
DialogCard *buildNoticeCard(const QString &title, const QString &message, int width = 480);

struct SheetOptions
{
    bool barrierDismissible = true;
    bool fullHeight = false;
    QString name;
};

// Shows `content` in a modal bottom sheet (white, top corners rounded); completes with what it
// pops with, or nothing when dismissed.
QCoro::Task<RouteResult> showAppBottomSheet(QWidget *context, QWidget *content, SheetOptions options = {});

// The white sheet that holds a bottom sheet's content.
class SheetCard : public QWidget
{
public:
    explicit SheetCard(QWidget *content, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content;
};

// Test seam: while one of these lives, dialogs, sheets and pickers are not shown; each takes the
// next answer in order and its name is recorded. Once the answers run out, dialogs show again.
class PreAnsweredDialogs
{
public:
    explicit PreAnsweredDialogs(std::deque<RouteResult> answers);
    ~PreAnsweredDialogs();
    PreAnsweredDialogs(const PreAnsweredDialogs &) = delete;
    PreAnsweredDialogs &operator=(const PreAnsweredDialogs &) = delete;

    void add(RouteResult answer) { m_answers.push_back(std::move(answer)); }
    QStringList answered() const { return m_answered; }
    int remaining() const { return int(m_answers.size()); }

    // The next pre-set answer for a dialog named `name`, when one is set.
    static std::optional<RouteResult> take(const QString &name);

private:
    std::deque<RouteResult> m_answers;
    QStringList m_answered;
};

} // namespace quorvel
