#include "core/di/lab_changes.h"

namespace quorvel {

const Provider<LabChangeNotices> labChangeNoticesProvider(
    "labChangeNoticesProvider", [](AppContainer &) { return std::make_shared<LabChangeNotices>(); });

void labChanged(AppContainer &container, LabChange change)
{
    Q_EMIT container.read(labChangeNoticesProvider)->changed(change);
}

void followLabChanges(QObject *list, AppContainer &container, LabChanges follows, std::function<void()> readAgain)
{
    follows |= LabChange::restore;
    QObject::connect(container.read(labChangeNoticesProvider).get(), &LabChangeNotices::changed, list,
        [follows, readAgain = std::move(readAgain)](LabChange change) {
            if (follows.testFlag(change))
                readAgain();
        });
}

} // namespace quorvel
