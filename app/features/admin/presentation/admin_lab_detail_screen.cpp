/*
 * Shows and manages one lab for the operator. AdminLabDetailScreen loads the full lab list, picks
 * the entry whose ownerId matches, and builds an AdminLabManagementForm from it. Until then, its
 * app bar uses the name from the summary it was given. The form shows the lab's details, an SMS
 * switch, a NotificationHistory that loads the lab's notifications on its own, and a button that
 * pushes the audit log screen. An SMS change disables the switch and runs runSmsChange. On success
 * that refetches the console's list, and settle then re-enables the switch showing either the new
 * value or the last confirmed one. Each loader turns a missing repository into an error state
 * instead of throwing.
 */
#include "features/admin/presentation/admin_lab_detail_screen.h"

#include "core/theme/app_theme.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/navigator.h"
#include "core/widgets/page_scroll_area.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/admin/presentation/admin_audit_log_screen.h"
#include "features/admin/presentation/admin_providers.h"
#include "features/admin/presentation/admin_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// An AdminFailure's message is shown as it stands. Any other exception gives the caller's fallback
// text.
QString failureTextOr(std::exception_ptr error, const QString &otherwise)
{
    try {
        std::rethrow_exception(error);
    } catch (const AdminFailure &failure) {
        return failure.message();
    } catch (...) {
        return otherwise;
    }
}

QString smsSentenceFor(bool enabled)
{
    return enabled ? QStringLiteral("SMS is currently enabled for this lab.")
                   : QStringLiteral("SMS is currently disabled for this lab.");
}

// Fetches every lab and returns the first one with a matching ownerId. Errors from listLabs pass
// through unchanged.
QCoro::Task<AdminLabSummary> loadLab(std::shared_ptr<AdminRepository> repository, QString ownerId)
{
    QCoro::Task<QList<AdminLabSummary>> call = repository->listLabs();
    const QList<AdminLabSummary> labs = co_await std::move(call);
    for (const AdminLabSummary &lab : labs) {
        if (lab.ownerId == ownerId)
            co_return lab;
    }
    // When no lab matches, an AdminFailure is thrown, so the error state shows this sentence
    // rather than the screen's generic fallback.
    throw AdminFailure(QStringLiteral("This lab could not be found. It may have been removed."));
}

QCoro::Task<> runSmsChange(QPointer<AdminLabManagementForm> self, AppContainer *container,
    std::shared_ptr<AdminRepository> repository, bool enabled, QString ownerId, std::function<void(bool)> settle)
{
    // The error is captured rather than rethrown, so the steps below run in every case.
    std::exception_ptr failure;
    try {
        QCoro::Task<> call = repository->setSmsEnabled(enabled, ownerId);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        container->invalidate(adminLabsProvider); // the console fetches its list again
    // The list is invalidated before this check, so the console still refetches even when the form
    // has already been destroyed. Only the message and settle need the form.
    if (!self)
        co_return;
    if (failure)
        showFailureMessage(self, failureTextOr(failure, QStringLiteral("Unable to update SMS settings.")));
    // settle receives whether the server accepted the change. It decides what the switch shows.
    settle(!failure);
}

// A compact spinner padded 20 above and below, used for the history card instead of
// centredSpinner.
QWidget *spinnerBlock(QWidget *parent)
{
    auto *host = new QWidget(parent);
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 20, 0, 20);
    layout->addWidget(new ProgressSpinner(28, 3, AppTheme::brandBlue, host), 0, Qt::AlignHCenter);
    return host;
}

} // namespace

QString adminDateText(const QDateTime &time)
{
    // Converts to local time first, so the date shown follows this PC's time zone.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

QString adminDateTimeText(const QDateTime &time)
{
    // Same local conversion, with hours and minutes on a 24-hour clock.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// ---- NotificationHistory --------------------------------------------------------------------

NotificationHistory::NotificationHistory(AppContainer &container, QString ownerId, QWidget *parent)
    : QWidget(parent)
    , m_state(std::make_shared<AsyncState<QList<AdminNotificationRecord>>>())
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The slot is connected before any setState, so both the error state set below and the load's
    // changes reach showState.
    connect(m_state.get(), &StateNotifier::changed, this, [this] { showState(); });
    std::shared_ptr<AdminRepository> repository;
    try {
        repository = container.read(adminRepositoryProvider);
    } catch (...) {
        m_state->setState(AsyncValue<QList<AdminNotificationRecord>>::error(std::current_exception()));
        return;
    }
    // ownerId here is the constructor's by-value parameter, captured as a copy.
    m_state->load([repository, ownerId] { return repository->getLabNotifications(ownerId); });
}

QStringList NotificationHistory::texts() const
{
    QStringList out;
    // Error and empty bodies are single labels and yield one text. A record list yields the text
    // of every QLabel under it.
    if (auto *single = qobject_cast<QLabel *>(m_body))
        return {single->text()};
    if (m_body) {
        for (QLabel *label : m_body->findChildren<QLabel *>())
            out.append(label->text());
    }
    return out;
}

void NotificationHistory::showState()
{
    // No sender check is needed here because m_state is created once and never replaced.
    retire(m_body);
    const auto &state = m_state->state();
    if (state.isLoading()) {
        m_content = Content::loading;
        m_body = spinnerBlock(this);
    } else if (state.hasError()) {
        m_content = Content::error;
        m_body = makeLabel(failureTextOr(state.error(), QStringLiteral("Unable to load history.")),
            AppTextStyles::body().withColor(AppTheme::dangerRed), this, true);
    } else if (state.value().isEmpty()) {
        m_content = Content::empty;
        m_body = makeLabel(
            QStringLiteral("No notifications sent yet."), AppTextStyles::body().withColor(AppTheme::muted), this);
    } else {
        m_content = Content::records;
        m_body = new QWidget(this);
        auto *list = new QVBoxLayout(m_body);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(10);
        for (const AdminNotificationRecord &record : state.value()) {
            auto *entry = new QHBoxLayout;
            entry->setSpacing(12);
            // Only a channel of exactly "sms" gets the SMS icon; any other value gets the chat
            // icon.
            const bool sms = record.channel == QLatin1String("sms");
            entry->addWidget(new IconView(sms ? QStringLiteral("sms_outlined") : QStringLiteral("chat_outlined"), 22,
                                 AppTheme::brandBlue, m_body),
                0, Qt::AlignTop);
            auto *lines = new QVBoxLayout;
            lines->setSpacing(2);
            lines->addWidget(makeLabel(record.notificationType + QStringLiteral(" \u2192 ") + record.recipientPhone,
                AppTextStyles::body().withWeight(500), m_body, true));
            QString second = record.status;
            // With an error message present, the line reads like "failed · timeout"; without one
            // it is the status alone.
            if (record.errorMessage)
                second += QStringLiteral(" \u00B7 ") + *record.errorMessage;
            lines->addWidget(makeLabel(second, AppTextStyles::caption(), m_body, true));
            entry->addLayout(lines, 1);
            list->addLayout(entry);
        }
    }
    m_layout->addWidget(m_body);
}

// ---- AdminLabManagementForm -----------------------------------------------------------------

AdminLabManagementForm::AdminLabManagementForm(AppContainer &container, AdminLabSummary lab, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_lab(std::move(lab))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new QWidget;
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(20, 20, 20, 20);
    auto *column = new QWidget(page);
    // The column grows up to kMaxWidth. Its stretch of 1000 against the side stretches of 1 gives
    // it nearly all the width, and any space beyond kMaxWidth is split evenly left and right.
    column->setMaximumWidth(kMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    pageLayout->addStretch(1);
    pageLayout->addWidget(column, 1000, Qt::AlignTop);
    pageLayout->addStretch(1);
    auto *cards = new QVBoxLayout(column);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(16);

    auto *details = new QWidget;
    auto *detailRows = new QVBoxLayout(details);
    detailRows->setContentsMargins(0, 0, 0, 0);
    detailRows->setSpacing(10);
    detailRows->addWidget(new admin::DetailRow(QStringLiteral("Owner"), m_lab.ownerName, details));
    detailRows->addWidget(new admin::DetailRow(QStringLiteral("Email"), m_lab.email, details));
    detailRows->addWidget(new admin::DetailRow(QStringLiteral("Mobile"), m_lab.mobileNumber, details));
    detailRows->addWidget(new admin::DetailRow(QStringLiteral("Registered"), adminDateText(m_lab.createdAt), details));
    cards->addWidget(new admin::SectionCard(QStringLiteral("Lab Details"), details, column));

    auto *sms = new QWidget;
    auto *smsRow = new QHBoxLayout(sms);
    smsRow->setContentsMargins(0, 0, 0, 0);
    m_smsSentence = makeLabel(QString(), AppTextStyles::body(), sms, true);
    smsRow->addWidget(m_smsSentence, 1);
    m_switch = new AppSwitch(m_lab.smsEnabled, sms);
    smsRow->addWidget(m_switch);
    // Each click hands the switch's new position to changeSms.
    connect(m_switch, &AppSwitch::clicked, this, [this](bool on) { changeSms(on); });
    cards->addWidget(new admin::SectionCard(QStringLiteral("SMS Configuration"), sms, column));
    // Fills the sentence from the summary's value. The switch was already built with it.
    showSms(m_lab.smsEnabled);

    // The history starts its own load as soon as it is built, separately from this form.
    m_history = new NotificationHistory(container, m_lab.ownerId);
    cards->addWidget(new admin::SectionCard(QStringLiteral("Notification History"), m_history, column));

    auto *audit = new QWidget;
    auto *auditColumn = new QVBoxLayout(audit);
    auditColumn->setContentsMargins(0, 0, 0, 0);
    auditColumn->setSpacing(12);
    auditColumn->addWidget(
        makeLabel(QStringLiteral("This lab's audit trail \u2014 who performed each action, what it was, and when."),
            AppTextStyles::body().withColor(AppTheme::muted), audit, true));
    m_audit
        = new AppButton(QStringLiteral("View Audit Log"), AppButton::Variant::Filled, QStringLiteral("history"), audit);
    // Every click pushes a new audit log screen, which runs its own load.
    connect(m_audit, &AppButton::clicked, this, [this] {
        if (Navigator *navigator = Navigator::of(this))
            navigator->push(new AdminAuditLogScreen(m_container, m_lab.ownerId, m_lab.labName));
    });
    auditColumn->addWidget(m_audit, 0, Qt::AlignLeft);
    cards->addWidget(new admin::SectionCard(QStringLiteral("Audit Log"), audit, column));
    cards->addStretch(1);

    auto *scroll = makeTransparentScrollArea(page, Qt::ScrollBarAlwaysOff, this);
    outer->addWidget(scroll);
}

QString AdminLabManagementForm::smsSentence() const
{
    return m_smsSentence->text();
}

QList<admin::SectionCard *> AdminLabManagementForm::sections() const
{
    // Returns every SectionCard descendant, which here means the four cards built in the
    // constructor.
    return findChildren<admin::SectionCard *>();
}

void AdminLabManagementForm::showSms(bool enabled)
{
    // m_lab.smsEnabled holds the last value that was shown as confirmed. settle falls back to it
    // when a change fails.
    m_lab.smsEnabled = enabled;
    m_smsSentence->setText(smsSentenceFor(enabled));
    // The blocker silences the switch's signals while it is set, so showing a value cannot start
    // another change.
    const QSignalBlocker blocker(m_switch);
    m_switch->setOn(enabled);
}

void AdminLabManagementForm::changeSms(bool enabled)
{
    std::shared_ptr<AdminRepository> repository;
    try {
        repository = m_container.read(adminRepositoryProvider);
    } catch (...) {
        // Puts the switch back to the last confirmed value, undoing the click.
        showSms(m_lab.smsEnabled);
        showFailureMessage(this, QStringLiteral("Unable to update SMS settings."));
        return;
    }
    // One change at a time: the switch waits for the answer.
    m_switch->setEnabled(false);
    QPointer<AdminLabManagementForm> self(this);
    // For example, with SMS off the operator turns it on and the server fails. settle(false) then
    // calls showSms(false), the switch returns to off, and it is enabled again.
    auto settle = [self, enabled](bool applied) {
        if (!self)
            return;
        self->m_switch->setEnabled(true);
        self->showSms(applied ? enabled : self->m_lab.smsEnabled);
    };
    // The container is passed by address and is used again after the await, to invalidate the lab
    // list.
    fireAndForget(runSmsChange(self, &m_container, repository, enabled, m_lab.ownerId, settle),
        QStringLiteral("admin sms change"));
}

// ---- AdminLabDetailScreen -------------------------------------------------------------------

AdminLabDetailScreen::AdminLabDetailScreen(AppContainer &container, AdminLabSummary lab, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_lab(std::move(lab))
    , m_state(std::make_shared<AsyncState<AdminLabSummary>>())
{
    setObjectName(QStringLiteral("AdminLabDetailScreen"));
    setBackgroundFill(this, AppTheme::lightFill);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);
    // Connected before the load so the first change, including the error state below, reaches
    // showState.
    connect(m_state.get(), &StateNotifier::changed, this, [this] { showState(); });
    std::shared_ptr<AdminRepository> repository;
    try {
        repository = container.read(adminRepositoryProvider);
    } catch (...) {
        m_state->setState(AsyncValue<AdminLabSummary>::error(std::current_exception()));
        return;
    }
    const QString ownerId = m_lab.ownerId;
    // The form is built from this freshly loaded lab rather than from the summary, so it reflects
    // the server's current values.
    m_state->load([repository, ownerId] { return loadLab(repository, ownerId); });
}

QString AdminLabDetailScreen::title() const
{
    // Empty until the first showState has created the app bar.
    return m_appBar ? m_appBar->title() : QString();
}

QString AdminLabDetailScreen::errorText() const
{
    // Non-empty only in the error state, where the body's first QLabel holds the message.
    auto *label = m_content == Content::error && m_body ? m_body->findChild<QLabel *>() : nullptr;
    return label ? label->text() : QString();
}

AdminLabManagementForm *AdminLabDetailScreen::form() const
{
    return qobject_cast<AdminLabManagementForm *>(m_body);
}

void AdminLabDetailScreen::showState()
{
    const auto &state = m_state->state();
    // The loaded lab's name is used only once a value is present and no load or error is showing.
    // Otherwise the summary's name is used.
    const QString title
        = state.hasValue() && !state.isLoading() && !state.hasError() ? state.value().labName : m_lab.labName;
    // The app bar is rebuilt only when its title changes. The old one is hidden and deleted later,
    // and the new one goes back to the top of the layout.
    if (!m_appBar || m_appBar->title() != title) {
        if (m_appBar) {
            m_appBar->hide();
            m_appBar->deleteLater();
        }
        m_appBar = new AppBar(title, this);
        m_root->insertWidget(0, m_appBar);
    }
    retire(m_body);
    if (state.isLoading()) {
        m_content = Content::loading;
        m_body = centredSpinner(this);
    } else if (state.hasError()) {
        m_content = Content::error;
        QLabel *text = makeLabel(failureTextOr(state.error(), QStringLiteral("Unable to load this lab right now.")),
            AppTextStyles::body().withColor(AppTheme::muted), nullptr, true);
        text->setAlignment(Qt::AlignCenter);
        m_body = centred(text, this);
    } else {
        m_content = Content::form;
        m_body = new AdminLabManagementForm(m_container, state.value(), this);
    }
    // Every state change retires the old body and adds a new one below the app bar.
    m_root->addWidget(m_body, 1);
}

} // namespace quorvel
