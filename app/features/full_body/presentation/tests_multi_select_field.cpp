#include "features/full_body/presentation/tests_multi_select_field.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/navigator.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/tests/presentation/test_failures.h"
#include "features/tests/presentation/tests_providers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString kLoadFailed = QStringLiteral("Unable to load tests right now.");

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

// ---- TestsPickerSheet ----------------------------------------------------------------------------

TestsPickerSheet::TestsPickerSheet(AppContainer &container, const QStringList &selected, QWidget *parent)
    : QWidget(parent)
    , m_watch(container, testsControllerProvider,
          [this] {
              disconnect(m_connection);
              m_controller = m_watch.get();
              m_connection = connect(m_controller.get(), &StateNotifier::changed, this, &TestsPickerSheet::rebuild);
              rebuild();
          })
    , m_selected(selected)
{
    setObjectName(kTitle);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);

    auto *title = new QHBoxLayout;
    title->addWidget(makeLabel(kTitle, AppTextStyles::heading(), this), 1);
    m_count = makeLabel(QString(), AppTextStyles::caption(), this);
    title->addWidget(m_count);
    column->addLayout(title);

    m_message = makeLabel(QString(), AppTextStyles::caption(), this, true);
    column->addWidget(m_message);
    m_listHost = new QWidget;
    m_list = new QVBoxLayout(m_listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(4);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_listHost);
    column->addWidget(scroll, 1);

    m_done = new PrimaryButton(
        QStringLiteral("Done"),
        [this] {
            if (Navigator *navigator = Navigator::of(this))
                navigator->popRoute(this, QVariant(m_selected.names()));
        },
        this);
    m_done->setObjectName(QStringLiteral("done"));
    column->addWidget(m_done);

    m_controller = m_watch.get();
    m_connection = connect(m_controller.get(), &StateNotifier::changed, this, &TestsPickerSheet::rebuild);
    rebuild();
}

TestsPickerSheet::~TestsPickerSheet()
{
    disconnect(m_connection);
}

QString TestsPickerSheet::listMessage() const
{
    return m_message->isHidden() ? QString() : m_message->text();
}

void TestsPickerSheet::refreshCount()
{
    const int n = int(m_selected.names().size());
    m_count->setText(QStringLiteral("%1 selected").arg(n));
    m_done->setLabel(n == 0 ? QStringLiteral("Done") : QStringLiteral("Done (%1)").arg(n));
}

void TestsPickerSheet::rebuild()
{
    qDeleteAll(m_rows);
    m_rows.clear();
    refreshCount();
    const AsyncValue<QList<LabTest>> &state = m_controller->state();
    QString message;
    if (state.hasError()) {
        message = testFailureMessage(state.error(), kLoadFailed);
    } else if (!state.hasValue()) {
        message = QStringLiteral("Loading tests…");
    } else {
        for (const LabTest &test : state.value()) {
            if (!test.isActive)
                continue;
            auto *row = new QCheckBox(test.name, m_listHost);
            row->setChecked(m_selected.contains(test.name));
            connect(row, &QCheckBox::toggled, this, [this, name = test.name](bool on) {
                if (on)
                    m_selected.add(name);
                else
                    m_selected.remove(name);
                refreshCount();
            });
            m_list->addWidget(row);
            m_rows.append(row);
        }
        if (m_rows.isEmpty())
            message = QStringLiteral("No active tests yet");
    }
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

QCoro::Task<std::optional<QStringList>> showTestsPicker(
    AppContainer &container, QWidget *context, const QStringList &selected)
{
    SheetOptions options;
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
    row->addWidget(new IconView(QStringLiteral("science_outlined"), 20, AppTheme::muted, m_box), 0, Qt::AlignTop);
    // Two lines at most: the label is held to that height.
    m_text->setMaximumHeight(int(styledLineHeight(AppTextStyles::body()) * 2) + 2);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(m_text, 1);
    row->addWidget(
        new IconView(QStringLiteral("arrow_drop_down_rounded"), 22, AppTheme::muted, m_box), 0, Qt::AlignTop);
    m_box->setCursor(Qt::PointingHandCursor);
    m_box->installEventFilter(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSelected({});
}

void TestsMultiSelectField::setSelected(const QStringList &names)
{
    m_selected = names;
    const bool empty = names.isEmpty();
    m_text->setText(empty ? kPlaceholder : names.join(QStringLiteral(" + ")));
    const QColor colour = empty ? AppTheme::faint : AppTheme::ink;
    m_text->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
}

QString TestsMultiSelectField::shownText() const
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
