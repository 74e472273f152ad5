// A list screen's states in one slot: one panel at a time, the list and the filters shown only
// where they belong, and a panel that gives way is gone from the layout and deleted, even when
// the switch runs inside that panel's own "Try again".

#include "core/widgets/app_button.h"
#include "core/widgets/list_states.h"
#include "core/widgets/progress_spinner.h"
#include "support/ui_test.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <functional>

namespace quorvel::test {
namespace {

using State = ListStates::State;

// A screen's content column: the filters, then the slot of the state panels, then the list.
class ListStatesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.resize(400, 600);
        layout = new QVBoxLayout(&host);
        filters = new QLabel(QStringLiteral("filters"));
        list = new QLabel(QStringLiteral("rows"));
        layout->addWidget(filters);
        layout->addWidget(list);
        states = new ListStates(layout, 1, &host);
        states->setFilterWidgets({filters});
        states->setListWidgets({list});
        host.show();
    }

    // Runs the deletions a switch left for later.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QWidget host;
    QVBoxLayout *layout = nullptr;
    QWidget *filters = nullptr;
    QWidget *list = nullptr;
    ListStates *states = nullptr;
    int emptyMade = 0;

    std::function<QWidget *()> makeEmpty()
    {
        return [this] {
            ++emptyMade;
            return new QLabel(QStringLiteral("Nothing here yet"));
        };
    }
};

TEST_F(ListStatesTest, EachSwitchLeavesOnePanelInTheSlotAndDeletesTheOneBefore)
{
    struct Step
    {
        const char *what;
        std::function<void()> act;
        State state;
        const char *panelClass; // none while the list shows
        bool filtersShown;
        bool listShown;
        bool keepsPanel; // the panel before stays (the same state again)
    };
    const Step steps[] = {
        {"loading", [this] { states->showLoading(); }, State::loading, "quorvel::CenteredProgress", false, false,
            false},
        {"loading again", [this] { states->showLoading(); }, State::loading, "quorvel::CenteredProgress", false, false,
            true},
        {"error", [this] { states->showError(QStringLiteral("A failed."), {}); }, State::error, "quorvel::ErrorState",
            false, false, false},
        {"the same error", [this] { states->showError(QStringLiteral("A failed."), {}); }, State::error,
            "quorvel::ErrorState", false, false, true},
        {"another error", [this] { states->showError(QStringLiteral("B failed."), {}); }, State::error,
            "quorvel::ErrorState", false, false, false},
        {"empty", [this] { states->showEmpty(makeEmpty()); }, State::empty, "QLabel", false, false, false},
        {"empty again", [this] { states->showEmpty(makeEmpty()); }, State::empty, "QLabel", false, false, true},
        {"no results", [this] { states->showNoResults(QStringLiteral("No matches for \"a\"")); }, State::noResults,
            "quorvel::NoResultsPanel", true, false, false},
        {"no results, other text", [this] { states->showNoResults(QStringLiteral("No matches for \"ab\"")); },
            State::noResults, "quorvel::NoResultsPanel", true, false, true},
        {"list", [this] { states->showList(); }, State::list, nullptr, true, true, false},
        {"list again", [this] { states->showList(); }, State::list, nullptr, true, true, true},
        {"empty after the list", [this] { states->showEmpty(makeEmpty()); }, State::empty, "QLabel", false, false,
            false},
        {"loading after empty", [this] { states->showLoading(); }, State::loading, "quorvel::CenteredProgress", false,
            false, false},
    };

    QPointer<QWidget> before;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        settle();
        EXPECT_EQ(states->state(), step.state);
        EXPECT_EQ(filters->isVisible(), step.filtersShown);
        EXPECT_EQ(list->isVisible(), step.listShown);
        QWidget *panel = states->panel();
        if (step.keepsPanel)
            EXPECT_EQ(panel, before.data());
        else
            EXPECT_TRUE(before.isNull()) << "the panel before is still alive";
        if (step.panelClass) {
            ASSERT_NE(panel, nullptr);
            EXPECT_STREQ(panel->metaObject()->className(), step.panelClass);
            EXPECT_TRUE(panel->isVisible());
            EXPECT_EQ(panel->parentWidget(), &host);
            EXPECT_EQ(layout->indexOf(panel), 1);
        } else {
            EXPECT_EQ(panel, nullptr);
        }
        // The filters, the list and at most one panel: nothing left behind in the layout.
        EXPECT_EQ(layout->count(), step.panelClass ? 3 : 2);
        before = panel;
    }
    // An empty list shown twice in a row is made once.
    EXPECT_EQ(emptyMade, 2);
}

TEST_F(ListStatesTest, NoResultsShowsTheLatestTextAndAScreensOwnPanel)
{
    states->showNoResults(QStringLiteral("No matches for \"a\""));
    states->showNoResults(QStringLiteral("No matches for \"ab\""));
    ASSERT_NE(states->panelAs<NoResultsPanel>(), nullptr);
    EXPECT_EQ(states->panelAs<NoResultsPanel>()->text(), QStringLiteral("No matches for \"ab\""));

    // A screen's own panel for no results takes the slot in place of the shared one.
    QPointer<QWidget> shared = states->panel();
    int made = 0;
    const auto own = [&made] {
        ++made;
        return new QLabel(QStringLiteral("No activity matches these filters"));
    };
    states->showNoResults(own);
    states->showNoResults(own);
    settle();
    EXPECT_TRUE(shared.isNull());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(states->state(), State::noResults);
    EXPECT_EQ(states->panelAs<NoResultsPanel>(), nullptr);
    EXPECT_TRUE(filters->isVisible());
}

TEST_F(ListStatesTest, TryAgainRunsTheRetryAndTheSwitchItMakesRemovesItsPanel)
{
    struct Case
    {
        const char *what;
        std::function<void(ListStates &)> onRetry;
        State after;
        bool listShown;
    };
    const Case cases[] = {
        {"the list comes back", [](ListStates &s) { s.showList(); }, State::list, true},
        {"loading again", [](ListStates &s) { s.showLoading(); }, State::loading, false},
        {"another failure", [](ListStates &s) { s.showError(QStringLiteral("Still failing."), {}); }, State::error,
            false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        states->showLoading();
        int retries = 0;
        states->showError(QStringLiteral("Unable to load right now."), [&] {
            ++retries;
            c.onRetry(*states);
        });
        settle();
        QPointer<ErrorState> failed = states->panelAs<ErrorState>();
        ASSERT_FALSE(failed.isNull());
        failed->retryButton()->click();
        settle();
        EXPECT_EQ(retries, 1);
        EXPECT_TRUE(failed.isNull()) << "the panel whose button ran the switch is still alive";
        EXPECT_EQ(states->state(), c.after);
        EXPECT_EQ(list->isVisible(), c.listShown);
        EXPECT_EQ(layout->count(), c.after == State::list ? 2 : 3);
    }
}

TEST_F(ListStatesTest, ALoadingPanelOfTheScreensOwnIsUsed)
{
    states->setLoadingPanel([] { return new CenteredProgress(nullptr, 60); });
    states->showLoading();
    auto *loading = states->panelAs<CenteredProgress>();
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->layout()->contentsMargins().top(), 60);
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(filters->isVisible());
}

} // namespace
} // namespace quorvel::test
