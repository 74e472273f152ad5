#include "features/staff/presentation/staff_screen.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/page_scroll_area.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/search_field.h"
#include "core/widgets/text_label.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int kDetailsWidth = 420;
constexpr int kDetailLabelWidth = 120;

QCoro::Task<> openDialog(QWidget *context, DialogCard *card, DialogOptions options)
{
    QCoro::Task<RouteResult> showing = showAppDialog(context, card, std::move(options));
    co_await std::move(showing);
}

} // namespace

QList<int> StaffScreen::matching(const QList<QString> &names, const QString &query)
{
    const QString needle = query.trimmed().toLower();
    QList<int> result;
    for (int i = 0; i < names.size(); ++i) {
        if (needle.isEmpty() || names.at(i).toLower().contains(needle))
            result.append(i);
    }
    return result;
}

StaffScreen::StaffScreen(const StaffScreenTexts &texts, std::shared_ptr<LabNameSource> labName, QWidget *parent)
    : QWidget(parent)
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_addButton = new AppButton(texts.addLabel, AppButton::Variant::Filled, QStringLiteral("add"));
    m_addButton->setObjectName(texts.addButtonName);
    m_header = new LabPageHeader(texts.title, texts.subtitle, m_addButton, std::move(labName), page);
    column->addWidget(m_header);
    column->addSpacing(20);

    m_search = new SearchField(texts.searchHint, page);
    m_search->setMaximumWidth(360);
    column->addWidget(m_search);
    column->addSpacing(20);

    m_contentHost = new QWidget(page);
    auto *content = new QVBoxLayout(m_contentHost);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    m_table = new StaffRegistryTable(
        texts.headers, texts.stretches,
        [this](int row, StaffRegistryTable::Action action) {
            if (row < m_shown.size())
                rowAction(m_shown.at(row), action);
        },
        m_contentHost);
    m_table->hide();
    content->addWidget(m_table);
    m_states = new ListStates(content, 0, this);
    m_states->setListWidgets({m_table});
    m_makeEmpty = [this, icon = texts.emptyIcon, heading = texts.emptyHeading, line = texts.emptyLine,
                      action = QStringLiteral("+ ") + texts.addLabel] {
        return new EmptyStatePanel(icon, heading, line, action, [this] { addRequested(); });
    };
    column->addWidget(m_contentHost);
    column->addStretch(1);

    m_scroll = setSectionPage(this, page);

    connect(m_addButton, &QAbstractButton::clicked, this, [this] { addRequested(); });
    connect(m_search, &SearchField::queryChanged, this, [this](const QString &query) {
        m_query = query;
        if (this->content() == Content::list || this->content() == Content::noResults)
            applyQuery();
    });
    m_states->showLoading();
}

void StaffScreen::showLoading()
{
    m_states->showLoading();
}

void StaffScreen::showError(const QString &message, std::function<void()> onRetry)
{
    m_states->showError(message, std::move(onRetry));
}

void StaffScreen::showRows(QList<QStringList> rows)
{
    m_rows = std::move(rows);
    if (m_rows.isEmpty()) {
        m_shown.clear();
        m_states->showEmpty(m_makeEmpty);
        return;
    }
    applyQuery();
}

void StaffScreen::applyQuery()
{
    QList<QString> names;
    for (const QStringList &row : m_rows)
        names.append(row.value(0));
    m_shown = matching(names, m_query);
    if (m_shown.isEmpty()) {
        m_states->showNoResults(NoSearchResults::textFor(m_query));
        return;
    }
    QList<QStringList> shown;
    for (int index : m_shown)
        shown.append(m_rows.at(index));
    m_table->setRows(std::move(shown));
    m_states->showList();
}

QString staffAddedText(const QDateTime &createdAt)
{
    return QLocale::c().toString(createdAt.date(), QStringLiteral("MMM d, yyyy"));
}

void showStaffDetailsDialog(
    QWidget *context, const QString &icon, const QString &name, const QList<std::pair<QString, QString>> &lines)
{
    auto *card = new DialogCard(kDetailsWidth);
    card->setMaximumWidth(kDetailsWidth);
    card->setObjectName(name);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(12);
    head->addWidget(
        new IconTile(icon, 22, AppTheme::brandBlue, AppTheme::withOpacity(AppTheme::brandBlue, 0.10), 44, 12, card));
    head->addWidget(makeLabel(name, AppTextStyles::heading(), card, true), 1);
    auto *close = new AppIconButton(QStringLiteral("close_rounded"), AppTheme::muted, QStringLiteral("Close"), card);
    close->setObjectName(QStringLiteral("close"));
    head->addWidget(close);
    card->body()->addLayout(head);
    card->body()->addSpacing(16);
    auto *divider = new QFrame(card);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::border.name()));
    card->body()->addWidget(divider);
    card->body()->addSpacing(12);
    for (const auto &[label, value] : lines) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 4, 0, 4);
        QLabel *labelText = makeLabel(label, AppTextStyles::caption(), card);
        labelText->setFixedWidth(kDetailLabelWidth);
        row->addWidget(labelText, 0, Qt::AlignTop);
        row->addWidget(
            makeLabel(value.isEmpty() ? QStringLiteral("\u2014") : value, AppTextStyles::body(), card, true), 1);
        card->body()->addLayout(row);
    }
    QObject::connect(close, &QAbstractButton::clicked, card, [card] { card->close(QVariant()); });
    DialogOptions options;
    options.name = name;
    // Nothing comes back: the caller does not wait for it.
    fireAndForget(openDialog(context, card, std::move(options)), QStringLiteral("details dialog"));
}

} // namespace quorvel
