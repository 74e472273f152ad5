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

    // A finished set-up with notes waits on its Continue button.
    ::testing::AssertionResult notesShown(OfflineSetupScreen *screen)
    {
        QPointer<OfflineSetupScreen> alive(screen);
        return eventually([&] { return alive && alive->continueButton()->isVisible(); }, "the set-up's notes",
            std::chrono::seconds(90));
    }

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

    DashboardScreen *dashboard() const { return topOf<DashboardScreen>(); }
    ::testing::AssertionResult backOnDashboard()
    {
        return eventually(
            [&] { return top() && top()->objectName() == QStringLiteral("dashboardScreen"); }, "the dashboard on top");
    }

    // Chooses a section in the sidebar and returns its screen once shown.
    QWidget *openSection(DashboardSection section)
    {
        DashboardScreen *screen = dashboard();
        EXPECT_TRUE(screen) << topName().toStdString();
        if (!screen)
            return nullptr;
        settle();
        click(screen->sidebar()->tileFor(section));
        EXPECT_TRUE(eventually(
            [&] { return screen->content() && screen->content()->section() == section && screen->content()->screen(); },
            "the section"));
        return screen->content() ? screen->content()->screen() : nullptr;
    }
    template<typename Screen>
    Screen *openSectionOf(DashboardSection section)
    {
        QWidget *shown = openSection(section);
        if (!shown)
            return nullptr;
        auto *screen = qobject_cast<Screen *>(shown);
        return screen ? screen : shown->findChild<Screen *>();
    }
    // Opens a page of the sidebar's settings group by the tile's words.
    template<typename Screen>
    Screen *openSettingsPage(const QString &tile)
    {
        DashboardScreen *screen = dashboard();
        EXPECT_TRUE(screen) << topName().toStdString();
        if (!screen)
            return nullptr;
        click(screen->sidebar()->findChild<HoverableTile *>(tile));
        return waitForTopOf<Screen>("the settings page");
    }

    // Presses the button on show reading `text` (or, for icon buttons, with that tooltip).
    void press(QWidget *root, const QString &text)
    {
        QAbstractButton *button = walk::buttonNamed(root, text);
        ASSERT_TRUE(button) << "no button " << text.toStdString() << " among "
                            << walk::buttonTextsIn(root).join(", ").toStdString();
        click(button);
    }
    // Types into the field or text area on show labelled `label`, as a user does.
    void fill(QWidget *root, const QString &label, const QString &text)
    {
        if (auto *field = walk::labelled<AppTextField>(root, label)) {
            ASSERT_NO_FATAL_FAILURE(walk::typeInto(field, text));
            return;
        }
        auto *area = walk::labelled<AppTextArea>(root, label);
        ASSERT_TRUE(area) << "no field " << label.toStdString() << " among "
                          << walk::labelsIn<AppTextField>(root).join(", ").toStdString();
        ASSERT_NO_FATAL_FAILURE(walk::typeInto(area, text));
    }
    // The table on show in `screen`, once the event loop has laid it out.
    RegistryTable *tableOf(QWidget *screen)
    {
        EXPECT_TRUE(eventually([&] { return firstShown<RegistryTable>(screen) != nullptr; }, "a table on show"));
        return firstShown<RegistryTable>(screen);
    }

    // Picks `name` in the staff chooser opened from `box`.
    void pickStaff(QWidget *box, const QString &name)
    {
        click(box);
        auto *sheet = waitForTopOf<StaffPickerSheet>("the chooser");
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(eventually([&] { return sheet->area() == StaffPickerSheet::Area::list; }, "the chooser's list"));
        const int row = int(sheet->rowTexts().indexOf(name));
        ASSERT_GE(row, 0) << sheet->rowTexts().join(", ").toStdString();
        walk::pressListRow(sheet->listView(), row);
        ASSERT_TRUE(closed([&] { return topOf<StaffPickerSheet>() == nullptr; }, "the chooser to close"));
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
