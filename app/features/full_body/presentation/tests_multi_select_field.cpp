#include "features/full_body/presentation/tests_multi_select_field.h"

#include "core/async/keep_alive.h"
#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_chip.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/navigator.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/sheet_grab_handle.h"
#include "core/widgets/text_label.h"
#include "core/widgets/wrap_layout.h"
#include "features/full_body/presentation/full_body_providers.h"
#include "features/tests/presentation/test_failures.h"
#include "features/tests/presentation/tests_providers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kLoadFailed = QStringLiteral("Unable to load tests right now.");
const QString kFlaskIcon = QStringLiteral("science_outlined");

constexpr int kSideMargin = 24;
// The check box's indicator and its gap: the short name lines up with the test's name.
constexpr int kCheckIndent = 22;

TextStyle sectionCaptionStyle()
{
    return AppTextStyles::caption().withSize(11).withWeight(700).withLetterSpacing(0.8);
}

bool released(QWidget *widget, QMouseEvent *event)
{
    return event->button() == Qt::LeftButton && widget->rect().contains(event->position().toPoint());
}

// A scroll area that asks for all of its content's height: the sheet grows with its list until
// its own cap, and only then does the list scroll.
class ContentHighScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return {content.width(), content.height() + 2 * frameWidth()};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

bool containsFolded(const std::optional<QString> &text, const QString &query)
{
    return text && !text->isEmpty() && text->toLower().contains(query);
}

} // namespace

// ---- OrderedNameSet ------------------------------------------------------------------------------

OrderedNameSet::OrderedNameSet(const QStringList &names)
{
    for (const QString &name : names)
        add(name);
}

void OrderedNameSet::add(const QString &name)
{
    if (!m_names.contains(name))
        m_names.append(name);
}

void OrderedNameSet::remove(const QString &name)
{
    m_names.removeAll(name);
}

// ---- filtering -----------------------------------------------------------------------------------

FilteredTests filterPickerTests(
    const QList<LabTest> &catalogue, const QString &search, const QList<TestTemplate> &library)
{
    const QString query = search.trimmed().toLower();
    FilteredTests result;
    QSet<QString> known;
    for (const LabTest &test : catalogue) {
        known.insert(test.name.toLower());
        if (!test.isActive)
            continue;
        if (query.isEmpty() || test.name.toLower().contains(query) || containsFolded(test.shortName, query))
            result.catalogueRows.append(test);
    }
    if (query.isEmpty())
        return result;
    for (const TestTemplate &entry : library) {
        if (result.suggestions.size() >= FilteredTests::kMaxLibrarySuggestions)
            break;
        const QString name = entry.name.toLower();
        if (known.contains(name))
            continue;
        if (name.contains(query) || containsFolded(entry.shortName, query))
            result.suggestions.append(entry);
    }
    return result;
}

QString libraryAddFailedMessage(const QString &name)
{
    return QStringLiteral("Unable to add \"") + name + QStringLiteral("\" right now.");
}

TestFormData testFormDataFromTemplate(const TestTemplate &entry)
{
    TestFormData data;
    data.name = entry.name;
    data.shortName = entry.shortName;
    data.sampleType = entry.sampleType;
    data.isActive = true;
    data.parameters = entry.parameters;
    return data;
}

// ---- FullBodyQuickSelectRow ----------------------------------------------------------------------

FullBodyQuickSelectRow::FullBodyQuickSelectRow(AppContainer &container, OnPicked onPicked, QWidget *parent)
    : QWidget(parent)
    , m_watch(container, fullBodyTemplatesControllerProvider, [this] { attach(); })
    , m_onPicked(std::move(onPicked))
    , m_chipHost(new QWidget(this))
{
    setObjectName(QStringLiteral("FullBodyQuickSelectRow"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(makeLabel(QStringLiteral("FULL BODY TEST"), sectionCaptionStyle(), this));
    new WrapLayout(8, 8, m_chipHost);
    m_chipHost->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_chipHost);
    attach();
}

FullBodyQuickSelectRow::~FullBodyQuickSelectRow()
{
    disconnect(m_connection);
}

QString FullBodyQuickSelectRow::chipLabel(const FullBodyTemplate &bundle)
{
    return bundle.name + QStringLiteral(" (") + QString::number(bundle.testCount()) + QLatin1Char(')');
}

void FullBodyQuickSelectRow::attach()
{
    disconnect(m_connection);
    m_controller = m_watch.get();
    m_connection = connect(m_controller.get(), &StateNotifier::changed, this, &FullBodyQuickSelectRow::rebuild);
    rebuild();
}

void FullBodyQuickSelectRow::rebuild()
{
    qDeleteAll(m_chips);
    m_chips.clear();
    const AsyncValue<QList<FullBodyTemplate>> &state = m_controller->state();
    // Loading, failed or empty: the row keeps out of the way.
    if (state.hasError() || !state.hasValue() || state.value().isEmpty()) {
        hide();
        return;
    }
    for (const FullBodyTemplate &bundle : state.value()) {
        auto *chip = new AppChip(chipLabel(bundle), QStringLiteral("add_rounded"), AppChip::Look::Filter, m_chipHost);
        // Pressing adds; a chip has no "on" state that could suggest it takes names away.
        chip->setCheckable(false);
        connect(chip, &QAbstractButton::clicked, this, [this, bundle] {
            if (m_onPicked)
                m_onPicked(bundle);
        });
        m_chipHost->layout()->addWidget(chip);
        m_chips.append(chip);
    }
    show();
    updateGeometry();
}

// ---- rows ----------------------------------------------------------------------------------------

PickerTestRow::PickerTestRow(const LabTest &test, QWidget *parent)
    : QWidget(parent)
    , m_name(test.name)
    , m_check(new QCheckBox(test.name, this))
{
    m_check->setFont(AppTextStyles::body().withWeight(500).font());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 8, 4, 8);
    column->setSpacing(0);
    column->addWidget(m_check);
    if (test.shortName && !test.shortName->isEmpty()) {
        QLabel *shortName = makeLabel(*test.shortName, AppTextStyles::caption(), this);
        shortName->setContentsMargins(kCheckIndent, 0, 0, 0);
        column->addWidget(shortName);
    }
    setCursor(Qt::PointingHandCursor);
}

void PickerTestRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The whole row ticks, not only the box and its text.
    if (released(this, event))
        m_check->toggle();
    QWidget::mouseReleaseEvent(event);
}

PickerSuggestionRow::PickerSuggestionRow(const TestTemplate &entry, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_entry(entry)
    , m_onTap(std::move(onTap))
    , m_spinner(new ProgressSpinner(16, 2.0, AppTheme::brandBlue, this))
{
    setObjectName(entry.name);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 8);
    row->setSpacing(12);
    row->addWidget(new IconView(QStringLiteral("add_circle_outline_rounded"), 22, AppTheme::brandBlue, this));
    auto *text = new QVBoxLayout;
    text->setSpacing(0);
    text->addWidget(new ElidedLabel(entry.name, AppTextStyles::body().withWeight(500), this));
    text->addWidget(new ElidedLabel(caption(), AppTextStyles::caption(), this));
    row->addLayout(text, 1);
    row->addWidget(m_spinner);
    m_spinner->hide();
    setCursor(Qt::PointingHandCursor);
}

QString PickerSuggestionRow::caption() const
{
    if (m_entry.shortName && !m_entry.shortName->isEmpty())
        return m_entry.category + QStringLiteral(" \u00B7 ") + *m_entry.shortName;
    return m_entry.category;
}

void PickerSuggestionRow::setBusy(bool busy)
{
    m_busy = busy;
    m_spinner->setVisible(busy);
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

void PickerSuggestionRow::tap()
{
    if (!m_busy && m_onTap)
        m_onTap();
}

void PickerSuggestionRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (released(this, event))
        tap();
    QWidget::mouseReleaseEvent(event);
}

// ---- FilteredTestsList ---------------------------------------------------------------------------

FilteredTestsList::FilteredTestsList(Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_column(new QVBoxLayout(this))
    , m_libraryCaption(makeLabel(QStringLiteral("FROM TEST LIBRARY"), sectionCaptionStyle(), this))
    , m_suggestionHost(new QWidget(this))
    , m_suggestionColumn(new QVBoxLayout(m_suggestionHost))
{
    setObjectName(QStringLiteral("FilteredTestsList"));
    m_column->setContentsMargins(0, 4, 0, 8);
    m_column->setSpacing(0);
    m_suggestionColumn->setContentsMargins(0, 0, 0, 0);
    m_suggestionColumn->setSpacing(0);
    m_libraryCaption->setContentsMargins(4, 16, 0, 4);
    m_column->addWidget(m_libraryCaption);
    m_column->addWidget(m_suggestionHost);
    m_column->addStretch(1);
}

void FilteredTestsList::setCatalogue(const QList<LabTest> &catalogue)
{
    m_catalogue = catalogue;
    qDeleteAll(m_rows);
    m_rows.clear();
    int at = 0;
    for (const LabTest &test : catalogue) {
        if (!test.isActive)
            continue;
        auto *row = new PickerTestRow(test, this);
        connect(row->checkBox(), &QCheckBox::toggled, this, [this, name = test.name](bool ticked) {
            if (m_actions.toggle)
                m_actions.toggle(name, ticked);
        });
        m_column->insertWidget(at++, row);
        m_rows.append(row);
    }
    refilter();
}

void FilteredTestsList::setSearch(const QString &search)
{
    m_search = search;
    refilter();
}

void FilteredTestsList::showSelection(const OrderedNameSet &selected)
{
    for (PickerTestRow *row : std::as_const(m_rows)) {
        const QSignalBlocker quiet(row->checkBox());
        row->checkBox()->setChecked(selected.contains(row->name()));
    }
}

void FilteredTestsList::showAdding(const QSet<QString> &adding)
{
    m_adding = adding;
    for (PickerSuggestionRow *row : std::as_const(m_suggestions))
        row->setBusy(adding.contains(row->entry().name));
}

QList<QCheckBox *> FilteredTestsList::shownRows() const
{
    QList<QCheckBox *> shown;
    for (PickerTestRow *row : m_rows) {
        if (!row->isHidden())
            shown.append(row->checkBox());
    }
    return shown;
}

bool FilteredTestsList::showsLibraryCaption() const
{
    return !m_libraryCaption->isHidden();
}

void FilteredTestsList::refilter()
{
    const FilteredTests filtered = filterPickerTests(m_catalogue, m_search);
    // Rows and active tests are in the same order, so one pass pairs them.
    qsizetype next = 0;
    for (PickerTestRow *row : std::as_const(m_rows)) {
        const bool shown = next < filtered.catalogueRows.size() && filtered.catalogueRows[next].name == row->name();
        if (shown)
            ++next;
        row->setVisible(shown);
    }

    qDeleteAll(m_suggestions);
    m_suggestions.clear();
    for (const TestTemplate &entry : filtered.suggestions) {
        auto *row = new PickerSuggestionRow(
            entry,
            [this, entry] {
                if (m_actions.pickSuggestion)
                    m_actions.pickSuggestion(entry);
            },
            m_suggestionHost);
        row->setBusy(m_adding.contains(entry.name));
        m_suggestionColumn->addWidget(row);
        m_suggestions.append(row);
    }
    m_libraryCaption->setVisible(!m_suggestions.isEmpty());
    m_suggestionHost->setVisible(!m_suggestions.isEmpty());

    delete m_empty;
    m_empty = nullptr;
    m_emptyTitle.clear();
    m_emptyLine.clear();
    if (filtered.catalogueRows.isEmpty() && filtered.suggestions.isEmpty()) {
        const bool searching = !m_search.trimmed().isEmpty();
        m_emptyTitle = searching ? QStringLiteral("No matching tests") : QStringLiteral("No active tests yet");
        m_emptyLine = searching ? QStringLiteral("No test in your catalog or the test library matches your search.")
                                : QStringLiteral("Add tests from the Tests page in the sidebar first.");
        m_empty = new EmptyStatePanel(kFlaskIcon, m_emptyTitle, m_emptyLine, QString(), {}, this);
        m_column->insertWidget(0, m_empty);
    }
    updateGeometry();
}

// ---- TestsPickerSheet ----------------------------------------------------------------------------

TestsPickerSheet::TestsPickerSheet(AppContainer &container, const QStringList &selected, QWidget *parent)
    : QWidget(parent)
    , m_watch(container, testsControllerProvider, [this] { attachCatalogue(); })
    , m_selected(selected)
    , m_body(new QWidget(this))
    , m_head(new QWidget(m_body))
    , m_foot(new QWidget(m_body))
{
    setObjectName(kTitle);

    auto *head = new QVBoxLayout(m_head);
    head->setContentsMargins(kSideMargin, 12, kSideMargin, 16);
    head->setSpacing(0);
    head->addWidget(new SheetGrabHandle(m_head), 0, Qt::AlignHCenter);
    head->addSpacing(16);
    auto *title = new QHBoxLayout;
    title->addWidget(makeLabel(kTitle, AppTextStyles::heading().withSize(18), m_head), 1);
    m_count = makeLabel(QString(), AppTextStyles::fieldLabel().withColor(AppTheme::brandBlue), m_head);
    m_count->setObjectName(QStringLiteral("count"));
    title->addWidget(m_count);
    head->addLayout(title);
    head->addSpacing(16);
    m_packages = new FullBodyQuickSelectRow(
        container, [this](const FullBodyTemplate &bundle) { applyFullBodyTemplate(bundle); }, m_head);
    head->addWidget(m_packages);
    head->addSpacing(16);
    auto *search = new InputBox(m_head);
    search->setPrefixIcon(QStringLiteral("search_rounded"));
    m_searchEditor = search->editor();
    m_searchEditor->setPlaceholderText(QStringLiteral("Search tests by name\u2026"));
    head->addWidget(search);

    m_loading = new CenteredProgress(m_body);
    m_message = makeLabel(QString(), AppTextStyles::body().withColor(AppTheme::dangerRed), m_body, true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setContentsMargins(kSideMargin, 24, kSideMargin, 24);
    m_list = new FilteredTestsList({[this](const QString &name, bool ticked) {
                                        if (ticked)
                                            m_selected.add(name);
                                        else
                                            m_selected.remove(name);
                                        selectionChanged();
                                    },
        [this](const TestTemplate &entry) {
            // The catalogue as it stands at the tap decides between selecting and adding.
            const QList<LabTest> catalogue
                = m_controller->state().hasValue() ? m_controller->state().value() : QList<LabTest>();
            fireAndForget(selectFromTemplate(entry, catalogue), QStringLiteral("TestsPickerSheet: library pick"));
        }});
    m_scroll = new ContentHighScrollArea(m_body);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_list);
    m_list->setContentsMargins(kSideMargin - 4, 0, kSideMargin - 4, 0);

    auto *foot = new QVBoxLayout(m_foot);
    foot->setContentsMargins(kSideMargin, 12, kSideMargin, 20);
    m_done = new PrimaryButton(
        QStringLiteral("Done"),
        [this] {
            if (Navigator *navigator = Navigator::of(this))
                navigator->popRoute(this, QVariant(m_selected.names()));
        },
        m_foot);
    m_done->setObjectName(QStringLiteral("done"));
    foot->addWidget(m_done);

    // The column lives on a child: a layout on the sheet itself would answer the height the
    // bottom sheet asks for and bypass the cap.
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_head);
    column->addWidget(makeBorderDivider(m_body));
    column->addWidget(m_loading);
    column->addWidget(m_message);
    column->addWidget(m_scroll, 1);
    column->addWidget(m_foot);

    connect(m_searchEditor, &QLineEdit::textChanged, this, [this](const QString &text) { m_list->setSearch(text); });

    selectionChanged();
    attachCatalogue();
}

TestsPickerSheet::~TestsPickerSheet()
{
    disconnect(m_connection);
}

QList<QCheckBox *> TestsPickerSheet::rows() const
{
    return m_list->isHidden() ? QList<QCheckBox *>() : m_list->shownRows();
}

QString TestsPickerSheet::listMessage() const
{
    if (!m_loading->isHidden())
        return QStringLiteral("Loading tests…");
    return m_message->isHidden() ? QString() : m_message->text();
}

void TestsPickerSheet::attachCatalogue()
{
    disconnect(m_connection);
    m_controller = m_watch.get();
    m_connection = connect(m_controller.get(), &StateNotifier::changed, this, &TestsPickerSheet::catalogueChanged);
    catalogueChanged();
}

void TestsPickerSheet::catalogueChanged()
{
    const AsyncValue<QList<LabTest>> &state = m_controller->state();
    const bool failed = state.hasError();
    const bool loaded = !failed && state.hasValue();
    m_loading->setVisible(!failed && !loaded);
    m_message->setVisible(failed);
    m_scroll->setVisible(loaded);
    m_list->setVisible(loaded);
    if (failed)
        m_message->setText(testFailureMessage(state.error(), kLoadFailed));
    if (loaded) {
        m_list->setCatalogue(state.value());
        m_list->showSelection(m_selected);
    }
    updateGeometry();
}

void TestsPickerSheet::selectionChanged()
{
    const int n = int(m_selected.names().size());
    m_count->setText(QStringLiteral("%1 selected").arg(n));
    m_done->setLabel(n == 0 ? QStringLiteral("Done") : QStringLiteral("Done (%1)").arg(n));
    m_list->showSelection(m_selected);
}

void TestsPickerSheet::applyFullBodyTemplate(const FullBodyTemplate &bundle)
{
    for (const QString &name : bundle.testNames)
        m_selected.add(name);
    selectionChanged();
}

bool TestsPickerSheet::stillOpen() const
{
    const Navigator *navigator = Navigator::of(this);
    return !navigator || navigator->isMounted(this);
}

QCoro::Task<> TestsPickerSheet::selectFromTemplate(TestTemplate entry, QList<LabTest> catalogue)
{
    const QString folded = entry.name.toLower();
    for (const LabTest &test : catalogue) {
        if (test.name.toLower() == folded) {
            m_selected.add(test.name);
            selectionChanged();
            co_return;
        }
    }
    if (m_adding.contains(entry.name))
        co_return;
    QPointer<TestsPickerSheet> self(this);
    m_adding.insert(entry.name);
    m_list->showAdding(m_adding);
    bool added = true;
    try {
        // The controller is held for the call: the test is stored even when the sheet goes.
        QCoro::Task<> adding
            = callKeepingAlive(m_controller, &TestsController::addTest, testFormDataFromTemplate(entry));
        co_await std::move(adding);
    } catch (const std::exception &) {
        added = false;
    }
    if (!self || !self->stillOpen())
        co_return;
    if (added) {
        self->m_selected.add(entry.name);
        self->selectionChanged();
    } else {
        showFailureMessage(self, libraryAddFailedMessage(entry.name));
    }
    self->m_adding.remove(entry.name);
    self->m_list->showAdding(self->m_adding);
}

int TestsPickerSheet::heightForWidth(int width) const
{
    const QLayout *column = m_body->layout();
    // Without wrapping text on show the column has no height-for-width of its own.
    const int natural
        = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
    const Navigator *navigator = Navigator::of(this);
    if (!navigator || navigator->height() <= 0)
        return natural;
    return qMin(natural, int(navigator->height() * kMaxHeightFraction));
}

QSize TestsPickerSheet::sizeHint() const
{
    const int width = 640;
    return {width, heightForWidth(width)};
}

void TestsPickerSheet::resizeEvent(QResizeEvent *event)
{
    m_body->setGeometry(rect());
    QWidget::resizeEvent(event);
}

QCoro::Task<std::optional<QStringList>> showTestsPicker(
    AppContainer &container, QWidget *context, const QStringList &selected)
{
    SheetOptions options;
    options.fullHeight = true; // the sheet keeps itself to three quarters of the window
    options.name = TestsPickerSheet::kTitle;
    QCoro::Task<RouteResult> shown = showAppBottomSheet(context, new TestsPickerSheet(container, selected), options);
    const RouteResult result = co_await std::move(shown);
    if (!result || !result->canConvert<QStringList>())
        co_return std::nullopt;
    co_return result->toStringList();
}

// ---- TestsMultiSelectField -----------------------------------------------------------------------

TestsMultiSelectField::TestsMultiSelectField(AppContainer &container, OnChanged onChanged, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_onChanged(std::move(onChanged))
    , m_box(new BorderedPanel(this))
    , m_text(makeLabel(QString(), AppTextStyles::body(), m_box, true))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(makeLabel(QStringLiteral("Tests"), AppTextStyles::fieldLabel(), this));
    column->addWidget(m_box);

    auto *row = new QHBoxLayout(m_box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    row->addWidget(new IconView(kFlaskIcon, 20, AppTheme::muted, m_box), 0, Qt::AlignTop);
    // Two lines at most: the label is held to that height.
    m_text->setMaximumHeight(int(styledLineHeight(AppTextStyles::body()) * 2) + 2);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(m_text, 1);
    row->addWidget(
        new IconView(QStringLiteral("arrow_drop_down_rounded"), 22, AppTheme::muted, m_box), 0, Qt::AlignTop);
    m_box->setCursor(Qt::PointingHandCursor);
    m_box->installEventFilter(this);
    m_text->installEventFilter(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSelected({});
}

void TestsMultiSelectField::setSelected(const QStringList &names)
{
    m_selected = names;
    const bool empty = names.isEmpty();
    const QString text = empty ? kPlaceholder : names.join(QStringLiteral(" + "));
    m_text->setText(elideToLines(text, m_text->font(), m_text->width(), 2));
    m_text->setToolTip(empty ? QString() : text);
    const QColor colour = empty ? AppTheme::faint : AppTheme::ink;
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
}

QString TestsMultiSelectField::shownText() const
{
    return m_selected.isEmpty() ? kPlaceholder : m_selected.join(QStringLiteral(" + "));
}

QString TestsMultiSelectField::displayedText() const
{
    return m_text->text();
}

bool TestsMultiSelectField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_box && event->type() == QEvent::MouseButtonRelease && isEnabled()) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && m_box->rect().contains(mouse->position().toPoint())) {
            fireAndForget(openPicker(), QStringLiteral("TestsMultiSelectField: pick"));
            return true;
        }
    }
    if (watched == m_text && event->type() == QEvent::Resize)
        setSelected(m_selected);
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> TestsMultiSelectField::openPicker()
{
    if (!isEnabled())
        co_return;
    QPointer<TestsMultiSelectField> self(this);
    QCoro::Task<std::optional<QStringList>> picking = showTestsPicker(m_container, this, m_selected);
    const std::optional<QStringList> picked = co_await std::move(picking);
    if (!self || !picked)
        co_return;
    self->setSelected(*picked);
    if (self->m_onChanged)
        self->m_onChanged(*picked);
}

} // namespace quorvel
