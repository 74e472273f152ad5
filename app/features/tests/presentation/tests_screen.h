#pragma once

#include "core/di/app_container.h"
#include "features/tests/domain/lab_test.h"

#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

class AppButton;
class AppChip;
class EmptyStatePanel;
class ErrorState;
class LabPageHeader;
class NoSearchResults;
class SearchField;
class TestsController;
class TestsListModel;
class TestsTable;

enum class TestsCategory { tests, fullBody };

// The segmented pair "Tests" / "Full Body Test".
class TestsCategoryTabs : public QWidget
{
    Q_OBJECT
public:
    explicit TestsCategoryTabs(QWidget *parent = nullptr);

    TestsCategory selected() const { return m_selected; }
    void select(TestsCategory category);
    AppChip *chip(TestsCategory category) const;

Q_SIGNALS:
    void selectedChanged(quorvel::TestsCategory category);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppChip *m_tests;
    AppChip *m_fullBody;
    TestsCategory m_selected = TestsCategory::tests;
};

// The dashboard's Tests section: the page header, the two tabs and, under "Tests", the search box
// and the catalogue (a table, or cards below 600 pixels). Every change goes through the tests
// controller, which this screen keeps alive while it shows it.
class TestsScreen : public QWidget
{
    Q_OBJECT
public:
    // What the catalogue area shows.
    enum class Area { loading, error, empty, noResults, table };

    explicit TestsScreen(AppContainer &container, QWidget *parent = nullptr);
    ~TestsScreen() override;

    // The header's "Add Test" and the empty panel's button.
    QCoro::Task<> handleAddTest();
    // A tap on a row or card, or its edit button.
    QCoro::Task<> handleEditTest(LabTest test);
    // A row's or card's delete button.
    QCoro::Task<> handleDeleteTest(LabTest test);

    Area area() const { return m_area; }
    TestsCategory category() const;
    QString query() const;
    LabPageHeader *header() const { return m_header; }
    TestsCategoryTabs *tabs() const { return m_tabs; }
    SearchField *searchField() const { return m_search; }
    TestsTable *table() const { return m_table; }
    TestsListModel *model() const { return m_model; }
    ErrorState *errorState() const { return m_error; }
    NoSearchResults *noSearchResults() const { return m_noResults; }
    QWidget *emptyState() const;
    AppButton *addButton() const { return m_addButton; }
    QWidget *fullBodySection() const { return m_fullBody; }

private:
    void watchController();
    void showState();
    void showArea(Area area);
    void applyQuery(const QString &query);
    void selectCategory(TestsCategory category);

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<TestsController>> m_watch;
    QMetaObject::Connection m_controllerConnection;
    TestsListModel *m_model;
    LabPageHeader *m_header = nullptr;
    AppButton *m_addButton = nullptr;
    TestsCategoryTabs *m_tabs = nullptr;
    QWidget *m_testsPage = nullptr;
    QWidget *m_fullBody = nullptr;
    SearchField *m_search = nullptr;
    QWidget *m_loading = nullptr;
    ErrorState *m_error = nullptr;
    QWidget *m_empty = nullptr;
    NoSearchResults *m_noResults = nullptr;
    TestsTable *m_table = nullptr;
    QWidget *m_areaHost = nullptr;
    Area m_area = Area::loading;
};

} // namespace quorvel
