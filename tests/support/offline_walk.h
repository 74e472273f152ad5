#pragma once

// A lab's PC in offline mode driven through its widgets against a real quorvel-backend: the moves a
// person at the desk makes (open a section, press a button by its text, type into a field by its
// label, pick from a chooser), the event loop's turns between them, and a picture of the window
// kept after each step in a folder of the run's own.

#ifdef QUORVEL_WITH_BACKEND

#include "features/auth/offline_client_run_fixture.h"
#include "support/lab_walk.h"

#include "core/database/local_database.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/row_actions.h"
#include "features/auth/presentation/offline_setup_screen.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/staff/presentation/staff_picker_sheet.h"

#include <QAbstractItemView>

namespace quorvel::test {

// ---- moving through the screens -------------------------------------------------------------

// The first widget of type `W` on show under `root` for which `fits` holds.
template<typename W>
W *firstShown(const QWidget *root, const std::function<bool(W *)> &fits = {})
{
    if (!root)
        return nullptr;
    for (W *widget : root->findChildren<W *>()) {
        if (walk::onShow(widget) && (!fits || fits(widget)))
            return widget;
    }
    return nullptr;
}

// The walk's hands: every step goes through a widget the user could reach.
class OfflineWalkTest : public OfflineClientRunTest
{
protected:
    explicit OfflineWalkTest(const QString &pictures)
        : shots(pictures)
    { }

    void shot(const QString &name) { shots.take(app.get(), name); }

    ::testing::AssertionResult closed(const std::function<bool()> &gone, const char *what)
    {
        return eventually(gone, what);
    }

    // What the program's event loop does between two moves of the user: screens closed meanwhile
    // are deleted, and the shared state only they watched is let go. Processing events by hand
    // leaves deferred deletions waiting, so a walk that never settles would see stale lists.
    void settle()
    {
        // A deletion can queue a release, and a release a deletion: a few rounds see it through.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    void beforeSectionChange() override { settle(); }

    ::testing::AssertionResult backOnDashboard()
    {
        return eventually(
            [&] { return top() && top()->objectName() == QStringLiteral("dashboardScreen"); }, "the dashboard on top");
    }

    // The table on show in `screen`, once the event loop has laid it out.
    RegistryTable *tableOf(QWidget *screen)
    {
        EXPECT_TRUE(eventually([&] { return firstShown<RegistryTable>(screen) != nullptr; }, "a table on show"));
        return firstShown<RegistryTable>(screen);
    }

    // Waits for the floating message and returns it; the next step starts without one.
    QString takeMessage()
    {
        EXPECT_TRUE(waitForMessage());
        const QString text = floating();
        if (navigator() && navigator()->messenger())
            navigator()->messenger()->hideCurrent();
        return text;
    }

    walk::Screenshots shots;
    SeededLab lab;
};

} // namespace quorvel::test

#endif
