#pragma once

// Changes made on this PC that a held list may not follow by itself: a list shows rows joined
// from other records (a patient's doctor, a report's patient), and a restore replaces them all.
// Whoever makes such a change tells every held list of the lab; each list decides, by the changes
// it follows (PagedListController), whether it reads afresh.

#include "core/di/app_container.h"

#include <QFlags>
#include <QObject>

#include <functional>

namespace quorvel {

enum class LabChange : unsigned {
    patient = 1u << 0, // a patient added, edited or deleted here
    results = 1u << 1, // results saved here
    staff = 1u << 2, // a doctor or technician renamed or deleted here
    restore = 1u << 3, // the lab's data replaced by a backup
};
Q_DECLARE_FLAGS(LabChanges, LabChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(LabChanges)

class LabChangeNotices : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed(quorvel::LabChange change);
};

// One for the run: the lists of every session hear it.
extern const Provider<LabChangeNotices> labChangeNoticesProvider;

// Tells the held lists (and whoever else listens) that `change` was made here.
void labChanged(AppContainer &container, LabChange change);

// Runs `readAgain` in `list`'s context at each change of `follows`, and at every restore.
void followLabChanges(QObject *list, AppContainer &container, LabChanges follows, std::function<void()> readAgain);

} // namespace quorvel
