/*
 * Builds the tests page: a header with an Add Test button, tabs that switch between the test
 * catalogue and the full body templates, and, on the tests tab, a search field above a results
 * area. TestsCategoryTabs emits selectedChanged only on a real change, and TestsScreen then swaps
 * the visible page and the header's trailing button. The screen follows testsControllerProvider
 * through a ProviderWatch and reconnects to each rebuilt controller. showState maps the
 * controller's state to one shown area: loading, error, empty, no results or table. Add, edit and
 * delete run as fire-and-forget coroutines that open dialogs and report the outcome with floating
 * messages.
 */
#include "features/tests/presentation/tests_screen.h"

#include "core/async/shared_task.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_chip.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/page_scroll_area.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/search_field.h"
#include "features/full_body/presentation/full_body_templates_section.h"
#include "features/tests/presentation/test_failures.h"
#include "features/tests/presentation/test_form_dialog.h"
#include "features/tests/presentation/tests_providers.h"
#include "features/tests/presentation/tests_table.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kLoadFailed = QStringLiteral("Unable to load tests right now.");
const QString kDeleteFailed = QStringLiteral("Unable to delete this test.");

AppButton *makeAddTestButton(QWidget *parent)
{
    auto *button
        = new AppButton(QStringLiteral("Add Test"), AppButton::Variant::Filled, QStringLiteral("add_rounded"), parent);
    button->setObjectName(QStringLiteral("AddTestButton"));
    return button;
}

} // namespace

// ---- TestsCategoryTabs ------------------------------------------------------------------------

TestsCategoryTabs::TestsCategoryTabs(QWidget *parent)
    : QWidget(parent)
    , m_tests(new AppChip(QStringLiteral("Tests"), QStringLiteral("science_outlined"), AppChip::Look::Segment, this))
    , m_fullBody(new AppChip(
          QStringLiteral("Full Body Test"), QStringLiteral("checklist_rounded"), AppChip::Look::Segment, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    row->addWidget(m_tests);
    row->addWidget(m_fullBody);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_tests->setSelected(true);
    connect(m_tests, &QAbstractButton::clicked, this, [this] { select(TestsCategory::tests); });
    connect(m_fullBody, &QAbstractButton::clicked, this, [this] { select(TestsCategory::fullBody); });
}

AppChip *TestsCategoryTabs::chip(TestsCategory category) const
{
    return category == TestsCategory::tests ? m_tests : m_fullBody;
}

void TestsCategoryTabs::select(TestsCategory category)
{
    // Both chips are set even when the category has not changed, so a click on the current chip
    // still leaves it shown as selected; the signal fires only on a real change.
    m_tests->setSelected(category == TestsCategory::tests);
    m_fullBody->setSelected(category == TestsCategory::fullBody);
    if (category == m_selected)
        return;
    m_selected = category;
    Q_EMIT selectedChanged(category);
}

void TestsCategoryTabs::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A radius of half the height gives the tab strip rounded pill ends.
    paintRoundedBox(painter, QRectF(rect()), height() / 2.0, AppTheme::white, AppTheme::border);
}

// ---- TestsScreen ------------------------------------------------------------------------------

TestsScreen::TestsScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_model(new TestsListModel(this))
{
    setObjectName(QStringLiteral("TestsScreen"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The button is made with no parent; LabPageHeader then places it as its trailing widget.
    m_addButton = makeAddTestButton(nullptr);
    m_header
        = new LabPageHeader(QStringLiteral("Tests"), QStringLiteral("Manage laboratory tests and their parameters"),
            m_addButton, container.read(labNameSourceProvider), content);
    column->addWidget(m_header);
    column->addSpacing(20);
    m_tabs = new TestsCategoryTabs(content);
    column->addWidget(m_tabs, 0, Qt::AlignLeft);
    column->addSpacing(20);

    m_testsPage = new QWidget(content);
    auto *page = new QVBoxLayout(m_testsPage);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    m_search = new SearchField(QStringLiteral("Search tests"), m_testsPage);
    page->addWidget(m_search);
    page->addSpacing(16);

    m_areaHost = new QWidget(m_testsPage);
    auto *area = new QVBoxLayout(m_areaHost);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    m_loading = new CenteredProgress(m_areaHost);
    m_loading->setMinimumHeight(120);
    m_empty = new EmptyStatePanel(
        QStringLiteral("science_outlined"), QStringLiteral("No tests yet"),
        QStringLiteral("Tests will appear here once you add them."), QStringLiteral("+ Add Test"),
        [this] { fireAndForget(handleAddTest(), QStringLiteral("TestsScreen: add test")); }, m_areaHost);
    m_empty->setObjectName(QStringLiteral("TestsEmptyState"));
    m_noResults = new NoSearchResults(QString(), m_areaHost);
    m_table = new TestsTable(m_model, m_areaHost);
    // All four widgets start hidden, and showArea shows one at a time. The error state is not
    // among them because it is created only when a load fails.
    for (QWidget *widget : {m_loading, m_empty, static_cast<QWidget *>(m_noResults), static_cast<QWidget *>(m_table)}) {
        widget->hide();
        area->addWidget(widget);
    }
    // The stretch keeps the shown widget at the top instead of spreading it over the height.
    area->addStretch(1);
    page->addWidget(m_areaHost, 1);
    column->addWidget(m_testsPage, 1);

    // Each tab's page takes the height left, so the header above never grows.
    m_fullBody = new QWidget(content);
    auto *fullBody = new QVBoxLayout(m_fullBody);
    fullBody->setContentsMargins(0, 0, 0, 0);
    fullBody->addWidget(new FullBodyTemplatesSection(container, m_fullBody));
    // The stretch keeps the full body section at the top of its page.
    fullBody->addStretch(1);
    m_fullBody->hide();
    column->addWidget(m_fullBody, 1);

    // The catalogue scrolls inside its panel; the page scrolls only when the window is too short
    // for the header, the tabs and a few rows.
    auto *scroll = new PageScrollArea(content, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(m_addButton, &QAbstractButton::clicked, this,
        [this] { fireAndForget(handleAddTest(), QStringLiteral("TestsScreen: add test")); });
    connect(m_tabs, &TestsCategoryTabs::selectedChanged, this, &TestsScreen::selectCategory);
    connect(m_search, &SearchField::queryChanged, this, &TestsScreen::applyQuery);
    connect(m_table, &TestsTable::editRequested, this,
        [this](const LabTest &test) { fireAndForget(handleEditTest(test), QStringLiteral("TestsScreen: edit test")); });
    connect(m_table, &TestsTable::deleteRequested, this, [this](const LabTest &test) {
        fireAndForget(handleDeleteTest(test), QStringLiteral("TestsScreen: delete test"));
    });

    m_watch = std::make_unique<ProviderWatch<TestsController>>(
        container, testsControllerProvider, [this] { watchController(); });
    // watchController also runs once here, to connect to the current controller and show its state
    // straight away.
    watchController();
}

TestsScreen::~TestsScreen() = default;

TestsCategory TestsScreen::category() const
{
    return m_tabs->selected();
}

QString TestsScreen::query() const
{
    return m_search->query();
}

QWidget *TestsScreen::emptyState() const
{
    return m_empty;
}

void TestsScreen::watchController()
{
    // A rebuilt controller (a new session) is a new object.
    disconnect(m_controllerConnection);
    // Reading the watch gives whichever controller the provider currently holds.
    std::shared_ptr<TestsController> controller = m_watch->get();
    m_controllerConnection = connect(controller.get(), &TestsController::changed, this, &TestsScreen::showState);
    showState();
}

void TestsScreen::showState()
{
    const AsyncValue<QList<LabTest>> &state = m_watch->get()->state();
    if (state.hasError()) {
        // Not deleted at once: its "Try again" may be what brought us here.
        if (m_error) {
            m_error->hide();
            m_error->deleteLater();
        }
        // Try again invalidates testsControllerProvider; the controller that is then built calls
        // reload on creation.
        m_error = new ErrorState(
            testFailureMessage(state.error(), kLoadFailed), [this] { m_container.invalidate(testsControllerProvider); },
            m_areaHost);
        // The error state is inserted first in the area, above the other hidden states.
        static_cast<QVBoxLayout *>(m_areaHost->layout())->insertWidget(0, m_error);
        showArea(Area::error);
        return;
    }
    if (!state.hasValue()) {
        showArea(Area::loading);
        return;
    }
    // A loaded list goes to the model, and applyQuery then picks the area using the current search
    // text.
    m_model->setTests(state.value());
    applyQuery(m_search->query());
}

void TestsScreen::applyQuery(const QString &query)
{
    // The query is stored on the model even before a list exists.
    m_model->setQuery(query);
    // Without a list the query waits; it applies once the list is there.
    const AsyncValue<QList<LabTest>> &state = m_watch->get()->state();
    if (state.hasError() || !state.hasValue())
        return;
    // Empty is judged on the whole list before filtering. A filter that matches nothing shows the
    // no-results state with the query instead.
    if (m_model->totalCount() == 0) {
        showArea(Area::empty);
    } else if (m_model->rowCount() == 0) {
        m_noResults->setQuery(query);
        showArea(Area::noResults);
    } else {
        showArea(Area::table);
    }
}

void TestsScreen::showArea(Area area)
{
    m_area = area;
    m_loading->setVisible(area == Area::loading);
    // m_error exists only after a failed load.
    if (m_error)
        m_error->setVisible(area == Area::error);
    m_empty->setVisible(area == Area::empty);
    m_noResults->setVisible(area == Area::noResults);
    m_table->setVisible(area == Area::table);
}

void TestsScreen::selectCategory(TestsCategory category)
{
    const bool tests = category == TestsCategory::tests;
    m_testsPage->setVisible(tests);
    m_fullBody->setVisible(!tests);
    if (tests) {
        // m_addButton is set to null while the other tab is shown, so a new button is made and
        // connected each time the tests tab returns.
        m_addButton = makeAddTestButton(nullptr);
        connect(m_addButton, &QAbstractButton::clicked, this,
            [this] { fireAndForget(handleAddTest(), QStringLiteral("TestsScreen: add test")); });
        m_header->setTrailing(m_addButton);
    } else {
        m_header->setTrailing(nullptr);
        m_addButton = nullptr;
    }
}

QCoro::Task<> TestsScreen::handleAddTest()
{
    QPointer<TestsScreen> self(this);
    QCoro::Task<std::optional<bool>> dialog = showTestFormDialog(m_container, this);
    const std::optional<bool> saved = co_await std::move(dialog);
    // A success message appears only when the dialog reports true; a cancel, none, or a screen
    // closed meanwhile shows nothing.
    if (self && saved.value_or(false))
        showSuccessMessage(self, QStringLiteral("Test saved successfully."));
}

QCoro::Task<> TestsScreen::handleEditTest(LabTest test)
{
    QPointer<TestsScreen> self(this);
    QCoro::Task<std::optional<bool>> dialog = showTestFormDialog(m_container, this, std::move(test));
    const std::optional<bool> saved = co_await std::move(dialog);
    if (self && saved.value_or(false))
        showSuccessMessage(self, QStringLiteral("Changes saved."));
}

QCoro::Task<> TestsScreen::handleDeleteTest(LabTest test)
{
    QPointer<TestsScreen> self(this);
    QCoro::Task<std::optional<bool>> confirming = confirmDeletion(this, QStringLiteral("Delete test?"),
        QStringLiteral("Are you sure you want to delete this test? This cannot be undone. If it's still relevant to "
                       "past patients, consider marking it Inactive instead of deleting it."));
    const std::optional<bool> answer = co_await std::move(confirming);
    // Only an explicit yes continues; a dismissed or declined confirmation stops here.
    if (!self || answer != true)
        co_return;
    // The controller outlives this screen for as long as its deletion runs.
    std::shared_ptr<TestsController> controller = m_watch->get();
    QCoro::Task<std::optional<QString>> deleting = failureOf(controller->deleteTest(test.id), kDeleteFailed);
    // The awaited result is a failure message, or none when the deletion succeeded.
    const std::optional<QString> failure = co_await std::move(deleting);
    // The screen may have closed during the deletion; the controller held above has still updated
    // its own list.
    if (!self)
        co_return;
    if (failure)
        showFailureMessage(self, *failure);
    else
        showSuccessMessage(self, QStringLiteral("Test deleted."));
}

} // namespace quorvel
