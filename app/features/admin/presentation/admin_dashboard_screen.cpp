#include "features/admin/presentation/admin_dashboard_screen.h"

#include "core/async/shared_task.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/navigator.h"
#include "core/widgets/page_scroll_area.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/admin/presentation/admin_lab_detail_screen.h"
#include "features/admin/presentation/admin_widgets.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/sign_in_route.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The sign-in screen comes first, in place of everything and without a transition: the logout
// forgets the session before it tells the server, and the dashboard that shows the console turns
// into the lab's own at that moment, console gone. Put after the logout, it would show that
// dashboard while the server is told and find no console to leave from; under a fading page it
// would show it for the fade. Signed out on the server or not, the sign-in screen stays.
QCoro::Task<> runLogout(QPointer<AdminDashboardScreen> self, AppContainer *container)
{
    Navigator *navigator = rootNavigatorKey.currentState();
    if (!navigator && self)
        navigator = Navigator::of(self);
    if (navigator)
        navigator->pushAndRemoveAll(createSignInScreen(*container), Transition::none());
    try {
        auto logout = container->read(logoutUseCaseProvider);
        QCoro::Task<> call = logout->call();
        co_await std::move(call);
    } catch (...) {
        // This PC has forgotten the session either way.
    }
}

} // namespace

LabsTable::LabsTable(const QList<AdminLabSummary> &labs, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (labs.isEmpty()) {
        QLabel *none = makeLabel(
            QStringLiteral("No labs registered yet."), AppTextStyles::body().withColor(AppTheme::muted), this);
        layout->addWidget(centred(none, this));
        return;
    }
    m_table = new AdminTable({QStringLiteral("Lab"), QStringLiteral("Owner"), QStringLiteral("SMS"), QString()},
        {{0, 3}, {0, 4}, {72, 0}, {112, 0}});
    const TextStyle small = AppTextStyles::caption().withSize(12);
    const TextStyle manage = AppTextStyles::link().withSize(14);
    QList<QList<AdminCell>> rows;
    for (const AdminLabSummary &lab : labs) {
        AdminCell name {{lab.labName}, {AppTextStyles::body().withWeight(600)}};
        AdminCell owner {{lab.ownerName, lab.email}, {AppTextStyles::body(), small}};
        AdminCell sms;
        sms.icon = lab.smsEnabled ? QStringLiteral("check_circle") : QStringLiteral("cancel");
        sms.iconColor = lab.smsEnabled ? AppTheme::successGreen : AppTheme::faint;
        AdminCell action {{QStringLiteral("Manage")}, {manage}};
        rows.append({name, owner, sms, action});
    }
    m_table->model()->setRows(std::move(rows));
    connect(m_table->view(), &RegistryTable::rowActivated, this, [this, labs](int row) {
        if (row >= 0 && row < labs.size())
            Q_EMIT manageRequested(labs.at(row));
    });

    // The table is as tall as its rows; the box scrolls when the page is shorter.
    auto *inner = new QWidget;
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    innerLayout->addWidget(m_table);
    innerLayout->addStretch(1);
    auto *scroll = makeTransparentScrollArea(inner, Qt::ScrollBarAlwaysOff, this);
    layout->addWidget(scroll);
}

AdminDashboardScreen::AdminDashboardScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("AdminDashboardScreen"));
    setBackgroundFill(this, AppTheme::lightFill);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 24);
    root->setSpacing(20);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new AppLogo(36, this));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(makeLabel(QStringLiteral("Quorvel Admin"), AppTextStyles::heading(), this));
    titles->addWidget(makeLabel(QStringLiteral("All registered labs"), AppTextStyles::caption(), this));
    header->addLayout(titles);
    header->addStretch(1);
    m_refresh = new AppButton(QString(), AppButton::Variant::Text, QStringLiteral("refresh"), this);
    m_refresh->setToolTip(QStringLiteral("Refresh"));
    m_refresh->setAccent(AppTheme::ink);
    connect(m_refresh, &AppButton::clicked, this, [this] { invalidateLabs(); });
    header->addWidget(m_refresh);
    m_logout = new AppButton(QStringLiteral("Logout"), AppButton::Variant::Text, QStringLiteral("logout"), this);
    connect(m_logout, &AppButton::clicked, this, [this] { handleLogout(); });
    header->addWidget(m_logout);
    root->addLayout(header);

    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    root->addLayout(m_body, 1);

    m_labs = std::make_unique<FollowedState<AdminLabsNotifier>>(
        container, adminLabsProvider, this, [this] { showState(); });
    m_labs->follow();
}

QString AdminDashboardScreen::errorText() const
{
    auto *failure = qobject_cast<CenteredFailure *>(m_state);
    return failure ? failure->message() : QString();
}

LabsTable *AdminDashboardScreen::labsTable() const
{
    return qobject_cast<LabsTable *>(m_state);
}

void AdminDashboardScreen::invalidateLabs()
{
    m_container.invalidate(adminLabsProvider);
}

void AdminDashboardScreen::showState()
{
    const AsyncValue<QList<AdminLabSummary>> &state = m_labs->value()->state();
    retire(m_state);
    // A refresh over a loaded list shows the spinner: the operator sees that it ran.
    if (state.isLoading()) {
        m_content = Content::loading;
        m_state = centredSpinner(this);
    } else if (state.hasError()) {
        m_content = Content::error;
        m_state = new CenteredFailure(
            state.errorMessage(), [this] { invalidateLabs(); }, this);
    } else {
        m_content = Content::labs;
        auto *table = new LabsTable(state.value(), this);
        connect(table, &LabsTable::manageRequested, this, &AdminDashboardScreen::openLab);
        m_state = table;
    }
    m_body->addWidget(m_state);
}

void AdminDashboardScreen::openLab(const AdminLabSummary &lab)
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->push(new AdminLabDetailScreen(m_container, lab));
}

void AdminDashboardScreen::handleLogout()
{
    fireAndForget(runLogout(QPointer<AdminDashboardScreen>(this), &m_container), QStringLiteral("admin logout"));
}

} // namespace quorvel
