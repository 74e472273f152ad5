#pragma once

// What every registry screen does around its forms and deletions: a success message once a form
// saved, and a deletion asked first, then run, then told — each only while the screen still
// shows.

#include "core/utils/errors.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"

#include <QPointer>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// Shows `savedText` in green when the form answered true.
inline QCoro::Task<> showMessageWhenSaved(QWidget *screen, QCoro::Task<std::optional<bool>> form, QString savedText)
{
    QPointer<QWidget> self(screen);
    const std::optional<bool> saved = co_await std::move(form);
    if (self && saved == true)
        showSuccessMessage(self, savedText);
}

struct DeletionTexts
{
    QString title;
    QString question;
    QString deleted; // green, once deleted
    QString failed; // red, for a failure that is not the feature's own
};

// `remove` must hold what it deletes through (the screen may go while it runs). A failure shows
// the feature's own sentence, or `texts.failed`.
template<typename Failure>
QCoro::Task<> confirmAndDelete(QWidget *screen, DeletionTexts texts, std::function<QCoro::Task<>()> remove)
{
    QPointer<QWidget> self(screen);
    QCoro::Task<std::optional<bool>> asking = confirmDeletion(screen, texts.title, texts.question);
    const std::optional<bool> confirmed = co_await std::move(asking);
    if (!self || confirmed != true)
        co_return;
    std::exception_ptr failure;
    try {
        QCoro::Task<> deleting = remove();
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        showFailureMessage(self, failureMessageOr<Failure>(failure, texts.failed));
    else
        showSuccessMessage(self, texts.deleted);
}

} // namespace quorvel
