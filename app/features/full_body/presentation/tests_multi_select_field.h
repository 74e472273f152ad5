#pragma once

#include "core/di/app_container.h"
#include "core/widgets/painting.h"
#include "features/full_body/domain/full_body_template.h"
#include "features/tests/domain/lab_test.h"
#include "features/tests/domain/standard_test_templates.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class AppChip;
class EmptyStatePanel;
class FullBodyTemplatesController;
class PrimaryButton;
class ProgressSpinner;
class TestsController;

// The selection of the picker: ordered, each name once. A new name goes to the end; a name
// already there keeps its place.
class OrderedNameSet
{
public:
    explicit OrderedNameSet(const QStringList &names = {});
    void add(const QString &name);
    void remove(const QString &name);
    bool contains(const QString &name) const { return m_names.contains(name); }
    const QStringList &names() const { return m_names; }

private:
    QStringList m_names;
};

// What the picker lists for a search: the active catalogue tests that match, in catalogue order,
// and, for a non-blank search only, the first library entries that match and whose name the
// catalogue does not hold in any letter case (inactive tests count, so none is added twice).
struct FilteredTests
{
    static constexpr int kMaxLibrarySuggestions = 20;

    QList<LabTest> catalogueRows;
    QList<TestTemplate> suggestions;
};
FilteredTests filterPickerTests(const QList<LabTest> &catalogue, const QString &search,
    const QList<TestTemplate> &library = standardTestTemplates());

// The floating message when a library entry could not be added: Unable to add "<name>" right now.
QString libraryAddFailedMessage(const QString &name);

// The stored test a library entry becomes: the entry's name, short name, sample type and
// parameters, active, without price or stock link.
TestFormData testFormDataFromTemplate(const TestTemplate &entry);

// "FULL BODY TEST" and one chip per package, "<name> (<count>)". Shows nothing while the packages
// load, when they failed or when there are none. A chip only ever adds names.
class FullBodyQuickSelectRow : public QWidget
{
    Q_OBJECT
public:
    using OnPicked = std::function<void(const FullBodyTemplate &)>;

    FullBodyQuickSelectRow(AppContainer &container, OnPicked onPicked, QWidget *parent = nullptr);
    ~FullBodyQuickSelectRow() override;

    QList<AppChip *> chips() const { return m_chips; }
    static QString chipLabel(const FullBodyTemplate &bundle);

private:
    void attach();
    void rebuild();

    ProviderWatch<FullBodyTemplatesController> m_watch;
    std::shared_ptr<FullBodyTemplatesController> m_controller;
    QMetaObject::Connection m_connection;
    OnPicked m_onPicked;
    QWidget *m_chipHost;
    QList<AppChip *> m_chips;
};

// A catalogue test in the picker: a check box with the test's name, its short name under it.
class PickerTestRow : public QWidget
{
    Q_OBJECT
public:
    PickerTestRow(const LabTest &test, QWidget *parent = nullptr);
    QCheckBox *checkBox() const { return m_check; }
    const QString &name() const { return m_name; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_name;
    QCheckBox *m_check;
};

// A library entry in the picker: an add icon, the name, "<category> · <short name>" under it, and
// a small spinner while it is being added (the row does not react then).
class PickerSuggestionRow : public QWidget
{
    Q_OBJECT
public:
    PickerSuggestionRow(const TestTemplate &entry, std::function<void()> onTap, QWidget *parent = nullptr);
    const TestTemplate &entry() const { return m_entry; }
    QString caption() const;
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // What a tap does (nothing while busy).
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    TestTemplate m_entry;
    std::function<void()> m_onTap;
    ProgressSpinner *m_spinner;
    bool m_busy = false;
};

// The sheet's list area once the catalogue is loaded: the catalogue rows, then "FROM TEST
// LIBRARY" and the suggestions, or a panel when there is neither. Catalogue rows are made once per
// catalogue and only shown or hidden per search.
class FilteredTestsList : public QWidget
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void(const QString &name, bool ticked)> toggle;
        std::function<void(const TestTemplate &entry)> pickSuggestion;
    };

    explicit FilteredTestsList(Actions actions, QWidget *parent = nullptr);

    void setCatalogue(const QList<LabTest> &catalogue);
    void setSearch(const QString &search);
    // Ticks exactly the rows whose name the selection holds.
    void showSelection(const OrderedNameSet &selected);
    void showAdding(const QSet<QString> &adding);

    QList<QCheckBox *> shownRows() const;
    QList<PickerSuggestionRow *> suggestions() const { return m_suggestions; }
    bool showsLibraryCaption() const;
    // The panel's title and line when it shows, else empty.
    QString emptyTitle() const { return m_emptyTitle; }
    QString emptyLine() const { return m_emptyLine; }

private:
    void refilter();

    Actions m_actions;
    QList<LabTest> m_catalogue;
    QString m_search;
    QSet<QString> m_adding;
    QVBoxLayout *m_column;
    QList<PickerTestRow *> m_rows; // one per active test, in catalogue order
    QLabel *m_libraryCaption;
    QWidget *m_suggestionHost;
    QVBoxLayout *m_suggestionColumn;
    QList<PickerSuggestionRow *> m_suggestions;
    QWidget *m_empty = nullptr;
    QString m_emptyTitle;
    QString m_emptyLine;
};

// The picker: ticks catalogue tests by exact name, adds whole packages, searches by name or short
// name and, while searching, offers library entries the catalogue lacks; picking one adds it to
// the catalogue and selects it. "Done" gives the selection back in its order. Names selected but
// without a row (inactive, removed, from a package) stay selected and count. Never taller than
// three quarters of the window.
class TestsPickerSheet : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Select Tests");
    static constexpr qreal kMaxHeightFraction = 0.75;

    TestsPickerSheet(AppContainer &container, const QStringList &selected, QWidget *parent = nullptr);
    ~TestsPickerSheet() override;

    QStringList selected() const { return m_selected.names(); }
    // The catalogue rows shown for the present search.
    QList<QCheckBox *> rows() const;
    QLabel *countLabel() const { return m_count; }
    PrimaryButton *doneButton() const { return m_done; }
    QString listMessage() const; // the loading/failure text, "" otherwise
    QLineEdit *searchEditor() const { return m_searchEditor; }
    FullBodyQuickSelectRow *packageRow() const { return m_packages; }
    FilteredTestsList *list() const { return m_list; }
    bool isAdding(const QString &entryName) const { return m_adding.contains(entryName); }

    // A package's names join the selection in its order; names already there keep their place.
    void applyFullBodyTemplate(const FullBodyTemplate &bundle);
    // Selects the catalogue's own spelling of `entry` when the catalogue has it in any letter
    // case; otherwise adds the entry to the catalogue and selects it once stored.
    QCoro::Task<> selectFromTemplate(TestTemplate entry, QList<LabTest> catalogue);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void attachCatalogue();
    void catalogueChanged();
    void selectionChanged();
    bool stillOpen() const;

    ProviderWatch<TestsController> m_watch;
    std::shared_ptr<TestsController> m_controller;
    QMetaObject::Connection m_connection;
    OrderedNameSet m_selected;
    QSet<QString> m_adding;
    QWidget *m_body;
    QWidget *m_head;
    QLabel *m_count;
    FullBodyQuickSelectRow *m_packages;
    QLineEdit *m_searchEditor;
    QWidget *m_loading;
    QLabel *m_message;
    QScrollArea *m_scroll;
    FilteredTestsList *m_list;
    QWidget *m_foot;
    PrimaryButton *m_done;
};

// Opens the picker as a bottom sheet; the list from "Done", or none when dismissed.
QCoro::Task<std::optional<QStringList>> showTestsPicker(
    AppContainer &container, QWidget *context, const QStringList &selected);

// The "Tests" field of a form: the chosen names joined with " + " (at most two lines), or a
// grey "Select one or more tests". A press opens the picker; its "Done" list replaces the
// selection through `onChanged`, also when unchanged. A disabled field does not react.
class TestsMultiSelectField : public QWidget
{
    Q_OBJECT
public:
    using OnChanged = std::function<void(const QStringList &)>;
    static inline const QString kPlaceholder = QStringLiteral("Select one or more tests");

    TestsMultiSelectField(AppContainer &container, OnChanged onChanged, QWidget *parent = nullptr);

    void setSelected(const QStringList &names);
    QStringList selected() const { return m_selected; }
    QString shownText() const;
    // The text as the box draws it at its width: two lines at most, the second cut with "…".
    QString displayedText() const;
    QWidget *box() const { return m_box; }

    QCoro::Task<> openPicker();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppContainer &m_container;
    OnChanged m_onChanged;
    QStringList m_selected;
    BorderedPanel *m_box;
    QLabel *m_text;
};

} // namespace quorvel
