/*
 * Shows one lab's audit entries. AuditLogTable reads the repository from the container, starts a
 * load into a fresh AsyncState, and rebuilds its single body widget on each change of that state:
 * a spinner, a failure with retry, an empty message, or a table inside a scroll box. The count
 * line and refresh button sit above both the empty message and the table. Every refresh, whether
 * from the constructor, the button or the retry, discards the previous state object.
 * AdminAuditLogScreen places one table under an app bar titled with the lab's name.
 */
#include "features/admin/presentation/admin_audit_log_screen.h"

#include "core/theme/app_theme.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/page_scroll_area.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/admin/presentation/admin_lab_detail_screen.h"
#include "features/admin/presentation/admin_providers.h"
#include "features/admin/presentation/admin_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// An AdminFailure keeps its own message; any other exception is shown as the generic sentence.
QString auditFailureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AdminFailure &failure) {
        return failure.message();
    } catch (...) {
        return QStringLiteral("Unable to load the audit log right now.");
    }
}

} // namespace

AuditLogTable::AuditLogTable(AppContainer &container, QString ownerId, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_ownerId(std::move(ownerId))
{
    // m_layout holds exactly one body widget at a time. Each showState retires the old body and
    // adds the new one.
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The first load starts here, so the table begins fetching as soon as it is built.
    refresh();
}

QString AuditLogTable::countText(int count)
{
    // Only a count of exactly 1 takes the singular. Zero and any other number read as plural.
    return QString::number(count) + QStringLiteral(" recorded ")
        + (count == 1 ? QStringLiteral("action") : QStringLiteral("actions"));
}

void AuditLogTable::refresh()
{
    // A new load replaces the old one: its state, and whatever the old one would still set.
    m_state = std::make_shared<AsyncState<QList<AuditLogEntry>>>();
    // The connection belongs to the new state only. showState drops signals from any older state,
    // so a slow earlier load cannot overwrite a newer result.
    connect(m_state.get(), &StateNotifier::changed, this, [this] { showState(); });
    std::shared_ptr<AdminRepository> repository;
    // If the container cannot provide the repository, the failure is stored as an error state
    // instead of escaping. It is then shown like a failed load, with a retry.
    try {
        repository = m_container.read(adminRepositoryProvider);
    } catch (...) {
        m_state->setState(AsyncValue<QList<AuditLogEntry>>::error(std::current_exception()));
        return;
    }
    // The lambda captures copies of the owner id and the shared repository, so the load does not
    // read this widget's members.
    const QString ownerId = m_ownerId;
    m_state->load([repository, ownerId] { return repository->getLabAuditLogs(ownerId); });
}

QString AuditLogTable::countLine() const
{
    // Only the empty and entries bodies carry the countLine label. The loading and error states
    // give an empty string.
    auto *label = m_content == Content::empty || m_content == Content::entries
        ? m_body->findChild<QLabel *>(QStringLiteral("countLine"))
        : nullptr;
    return label ? label->text() : QString();
}

QString AuditLogTable::errorText() const
{
    // Returns non-empty text only while the body is a CenteredFailure, that is, in the error
    // state.
    auto *failure = qobject_cast<CenteredFailure *>(m_body);
    return failure ? failure->message() : QString();
}

void AuditLogTable::showState()
{
    // A call without a sender still goes through.
    if (sender() && sender() != m_state.get())
        return; // an earlier load
    retire(m_body);
    // m_table lived inside the retired body, so it is cleared before any new body is built. That
    // way table() never returns a widget from an old body.
    m_table = nullptr;
    const auto &state = m_state->state();
    if (state.isLoading()) {
        m_content = Content::loading;
        m_body = centredSpinner(this);
        m_layout->addWidget(m_body);
        return;
    }
    if (state.hasError()) {
        m_content = Content::error;
        m_body = new CenteredFailure(
            auditFailureText(state.error()), [this] { refresh(); }, this);
        m_layout->addWidget(m_body);
        return;
    }
    const QList<AuditLogEntry> &entries = state.value();
    m_content = entries.isEmpty() ? Content::empty : Content::entries;
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *countRow = new QHBoxLayout;
    QLabel *count = makeLabel(countText(int(entries.size())), AppTextStyles::body().withWeight(600), m_body);
    // countLine() finds the label by this object name.
    count->setObjectName(QStringLiteral("countLine"));
    countRow->addWidget(count);
    countRow->addStretch(1);
    auto *refreshButton = new AppButton(QString(), AppButton::Variant::Text, QStringLiteral("refresh"), m_body);
    refreshButton->setToolTip(QStringLiteral("Refresh"));
    refreshButton->setAccent(AppTheme::ink);
    connect(refreshButton, &AppButton::clicked, this, [this] { refresh(); });
    countRow->addWidget(refreshButton);
    column->addLayout(countRow);
    // For an empty list, the count reads "0 recorded actions" above the message, and m_table stays
    // null.
    if (entries.isEmpty()) {
        QLabel *none = makeLabel(
            QStringLiteral("No audit activity recorded yet."), AppTextStyles::body().withColor(AppTheme::muted));
        column->addWidget(centred(none, m_body), 1);
        m_layout->addWidget(m_body);
        return;
    }
    // These five widths reappear as the sum in setMinimumWidth below. Changing one means changing
    // both.
    m_table = new AdminTable({QStringLiteral("User"), QStringLiteral("Action"), QStringLiteral("Module/Record"),
                                 QStringLiteral("Date & Time"), QStringLiteral("Details")},
        {{240, 0}, {220, 0}, {170, 0}, {170, 0}, {352, 0}});
    const TextStyle body = AppTextStyles::body();
    QList<QList<AdminCell>> rows;
    for (const AuditLogEntry &entry : entries) {
        AdminCell details {{entry.description}, {AppTextStyles::caption().withColor(AppTheme::ink)}};
        // Long descriptions are cut to two lines, so a row does not grow unbounded.
        details.maxLines = 2;
        rows.append(
            {AdminCell {{entry.performedByEmail}, {body}}, AdminCell {{entry.actionLabel()}, {body.withWeight(600)}},
                AdminCell {{auditEntityTypeLabel(entry.entityType)}, {body}},
                AdminCell {{adminDateTimeText(entry.createdAt)}, {body}}, details});
    }
    m_table->model()->setRows(std::move(rows));
    // The table keeps its columns' widths; the box scrolls both ways inside the page.
    auto *inner = new QWidget;
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    // 240+220+170+170+352 is 1152, and adding 2 gives 1154. The table never shrinks below that, so
    // a narrower page scrolls sideways.
    m_table->setMinimumWidth(240 + 220 + 170 + 170 + 352 + 2);
    innerLayout->addWidget(m_table);
    innerLayout->addStretch(1);
    auto *scroll = makeTransparentScrollArea(inner, Qt::ScrollBarAsNeeded, m_body);
    column->addWidget(scroll, 1);
    m_layout->addWidget(m_body);
}

AdminAuditLogScreen::AdminAuditLogScreen(AppContainer &container, QString ownerId, QString labName, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AdminAuditLogScreen"));
    setBackgroundFill(this, AppTheme::lightFill);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The lab name is used only for this title. Only the owner id reaches the table and its load.
    m_appBar = new AppBar(QStringLiteral("Audit Log \u2014 ") + labName, this);
    root->addWidget(m_appBar);
    auto *page = new QWidget(this);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(20, 20, 20, 20);
    m_table = new AuditLogTable(container, std::move(ownerId), page);
    pageLayout->addWidget(m_table);
    root->addWidget(page, 1);
}

} // namespace quorvel
