#pragma once

// The catalogue as a table (600 pixels and wider) or as cards. Both are list views over one
// model, so a catalogue of thousands of tests costs only the rows in view.

#include "core/widgets/status_pill.h"
#include "features/tests/domain/lab_test.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

namespace quorvel {

// "—" without a price; whole prices without decimals (1500), others with exactly two (1500.50).
QString formatPrice(const std::optional<double> &price);
// "—" for a short name or sample type that is absent or empty.
QString textOrDash(const std::optional<QString> &text);
// "Active" in green or "Inactive" in muted grey.
StatusPillLook testStatusLook(bool isActive);

// The catalogue in the controller's order and the part of it that the search keeps: tests whose
// lower-cased name or short name contains the trimmed, lower-cased query. The lower-cased texts
// are worked out once per list, not per keystroke.
class TestsListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit TestsListModel(QObject *parent = nullptr);

    void setTests(QList<LabTest> tests);
    // The query as typed; an empty or blank one keeps every test.
    void setQuery(const QString &query);

    int totalCount() const { return int(m_tests.size()); }
    const LabTest &testAt(int row) const { return m_tests[m_visible[size_t(row)]]; }
    QList<LabTest> visibleTests() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    void refilter();

    QList<LabTest> m_tests;
    std::vector<QString> m_nameKeys;
    std::vector<QString> m_shortNameKeys; // empty when there is no short name
    std::vector<int> m_visible;
    QString m_needle;
};

enum class TestRowAction { none, edit, remove };

class TestsItemView;

// How one item of a TestsItemView is drawn, how tall it is and where its two actions lie.
class TestsItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit TestsItemDelegate(TestsItemView *view);

    // The item's height at the view's current width; the same for every item.
    virtual int itemHeight(int width) const = 0;
    virtual QRect actionRect(const QRect &item, TestRowAction action) const = 0;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // The edit and delete buttons, with the hover circle under the pointer's one.
    void paintActions(QPainter &painter, const QRect &item, int row) const;
    bool isHovered(int row) const;

    TestsItemView *m_view;
};

// A list of tests whose items carry an edit and a delete button and are edited when tapped
// anywhere else. The height it asks for is that of all its items; given less, it scrolls.
class TestsItemView : public QListView
{
    Q_OBJECT
public:
    explicit TestsItemView(TestsListModel *model, QWidget *parent = nullptr);

    void setItemDelegate(TestsItemDelegate *delegate);
    TestsItemDelegate *itemDelegate() const { return m_delegate; }
    TestsListModel *testsModel() const { return m_model; }

    int hoveredRow() const { return m_hoverRow; }
    TestRowAction hoveredAction() const { return m_hoverAction; }
    // The item's rect in viewport coordinates (for tests and tooltips).
    QRect itemRect(int row) const;
    // What a tap at `pos` (viewport coordinates) does.
    std::pair<int, TestRowAction> hitTest(const QPoint &pos) const;
    int contentHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void editRequested(const quorvel::LabTest &test);
    void deleteRequested(const quorvel::LabTest &test);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void setHover(int row, TestRowAction action);
    void countChanged();

    TestsListModel *m_model;
    TestsItemDelegate *m_delegate = nullptr;
    int m_hoverRow = -1;
    TestRowAction m_hoverAction = TestRowAction::none;
    std::pair<int, TestRowAction> m_pressed {-1, TestRowAction::none};
};

// The wide layout: a bordered white panel, a header row on the page colour and one row per test.
class TestsDataTable : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 56;
    static constexpr int kHeaderHeight = 44;

    explicit TestsDataTable(TestsListModel *model, QWidget *parent = nullptr);
    TestsItemView *view() const { return m_view; }
    static QStringList columnTitles();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TestsItemView *m_view;
};

// The narrow layout: one card per test, 12 pixels apart.
class TestsCardList : public TestsItemView
{
    Q_OBJECT
public:
    explicit TestsCardList(TestsListModel *model, QWidget *parent = nullptr);
};

// Chooses the table at an available width of 600 pixels or more, the cards below.
class TestsTable : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTableFrom = 600;

    explicit TestsTable(TestsListModel *model, QWidget *parent = nullptr);

    bool showsTable() const { return m_showsTable; }
    TestsDataTable *dataTable() const { return m_table; }
    TestsCardList *cardList() const { return m_cards; }
    // The view now shown.
    TestsItemView *currentView() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void editRequested(const quorvel::LabTest &test);
    void deleteRequested(const quorvel::LabTest &test);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void choose(int width);

    TestsDataTable *m_table;
    TestsCardList *m_cards;
    bool m_showsTable = true;
};

} // namespace quorvel
