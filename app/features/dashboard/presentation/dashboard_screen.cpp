#include "features/dashboard/presentation/dashboard_screen.h"

#include "core/auth/data_mode.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/animations.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_drawer.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/text_label.h"
#include "features/admin/presentation/admin_dashboard_screen.h"
#include "features/admin/presentation/admin_providers.h"
#include "features/audit/presentation/audit_log_screen.h"
#include "features/billing/presentation/billing_screen.h"
#include "features/dashboard/presentation/dashboard_home_content.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/dashboard/presentation/user_settings_screen.h"
#include "features/doctors/presentation/doctors_screen.h"
#include "features/expenses/presentation/financial_sheet_screen.h"
#include "features/patients/presentation/patients_screen.h"
#include "features/reports/presentation/reports_screen.h"
#include "features/stock/presentation/stock_screen.h"
#include "features/technicians/presentation/technicians_screen.h"
#include "features/tests/presentation/tests_screen.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quorvel {

// ---- DashboardContent -------------------------------------------------------------------------

QWidget *DashboardContent::createScreen(AppContainer &container, DashboardSection section, SectionCallback onSelect)
{
    switch (section) {
    case DashboardSection::dashboard:
        break;
    case DashboardSection::patients:
        return new PatientsScreen(container);
    case DashboardSection::tests:
        return new TestsScreen(container);
    case DashboardSection::reports:
        return new ReportsScreen(container);
    case DashboardSection::doctors:
        return new DoctorsScreen(container);
    case DashboardSection::technicians:
        return new TechniciansScreen(container);
    case DashboardSection::stock:
        return new StockScreen(container);
    case DashboardSection::billing:
        return new BillingScreen(container);
    case DashboardSection::financialSheet:
        return new FinancialSheetScreen(container);
    case DashboardSection::auditLogs:
        return new AuditLogScreen(container);
    case DashboardSection::userSettings:
        return new UserSettingsScreen(container);
    }
    return new DashboardHomeContent(container, std::move(onSelect));
}

DashboardContent::DashboardContent(
    AppContainer &container, DashboardSection section, SectionCallback onSelect, QWidget *parent)
    : QWidget(parent)
    , m_section(section)
    , m_screen(createScreen(container, section, std::move(onSelect)))
{
    setObjectName(dashboardSectionText(section));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_screen);
}

// ---- DashboardContentSwitcher -----------------------------------------------------------------

DashboardContentSwitcher::DashboardContentSwitcher(QWidget *parent)
    : QWidget(parent)
{ }

bool DashboardContentSwitcher::isTransitioning() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void DashboardContentSwitcher::show(DashboardContent *content)
{
    if (m_animation)
        m_animation->stop();
    if (m_outgoing)
        m_outgoing->deleteLater();
    m_outgoing = m_current;
    m_current = content;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
    content->raise();
    const int duration = Animations::duration(kTransitionMs);
    if (!m_outgoing || duration <= 0) {
        if (m_outgoing) {
            m_outgoing->hide();
            m_outgoing->deleteLater();
        }
        place(1.0);
        return;
    }
    auto *opacity = new QGraphicsOpacityEffect(content);
    opacity->setOpacity(0);
    content->setGraphicsEffect(opacity);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(duration);
    connect(
        m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { place(value.toReal()); });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        if (m_outgoing) {
            m_outgoing->hide();
            m_outgoing->deleteLater();
        }
        if (m_current)
            m_current->setGraphicsEffect(nullptr);
        place(1.0);
    });
    m_animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DashboardContentSwitcher::place(qreal progress)
{
    static const QEasingCurve in(QEasingCurve::OutCubic);
    static const QEasingCurve out(QEasingCurve::InCubic);
    if (m_current) {
        const qreal t = in.valueForProgress(progress);
        const int offset = qRound((1.0 - t) * 0.015 * height());
        m_current->setGeometry(rect().translated(0, offset));
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_current->graphicsEffect()))
            effect->setOpacity(t);
    }
    if (m_outgoing) {
        m_outgoing->setGeometry(rect());
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_outgoing->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(m_outgoing);
            m_outgoing->setGraphicsEffect(effect);
        }
        effect->setOpacity(1.0 - out.valueForProgress(progress));
    }
}

void DashboardContentSwitcher::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_current)
        m_current->setGeometry(rect());
    if (m_outgoing)
        m_outgoing->setGeometry(rect());
}

// ---- DashboardScreen --------------------------------------------------------------------------

DashboardScreen::DashboardScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("DashboardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_narrow = width() < kNarrowBelow;
    const bool alreadyAsked = m_container.isBuilt(isAdminProvider);
    m_adminWatch
        = std::make_unique<ProviderWatch<IsAdminNotifier>>(m_container, isAdminProvider, [this] { watchAdminFlag(); });
    watchAdminFlag();
    // Another dashboard may still hold the value: ask afresh for this one.
    if (alreadyAsked && m_container.read(activeDataModeProvider)->mode() == DataMode::online)
        m_adminWatch->get()->reload();
    rebuild();
}

void DashboardScreen::watchAdminFlag()
{
    auto notifier = m_adminWatch->get();
    disconnect(m_adminConnection);
    m_adminConnection = connect(notifier.get(), &IsAdminNotifier::changed, this, [this] {
        if (m_adminWatch->get()->isAdmin() != m_admin)
            rebuild();
    });
    if (m_root && notifier->isAdmin() != m_admin)
        rebuild();
}

QMargins DashboardScreen::insetsFor(DashboardSection section, bool narrow)
{
    const int side = narrow ? 20 : 40;
    int top = narrow ? 6 : 8;
    if (section == DashboardSection::dashboard)
        top = narrow ? 20 : 40;
    return QMargins(side, top, side, side);
}

QMargins DashboardScreen::contentInsets() const
{
    return m_contentHost ? m_contentHost->layout()->contentsMargins() : QMargins();
}

DashboardContent *DashboardScreen::content() const
{
    return m_switcher ? m_switcher->current() : nullptr;
}

void DashboardScreen::applyInsets()
{
    if (m_contentHost)
        m_contentHost->layout()->setContentsMargins(insetsFor(m_selected, m_narrow));
}

void DashboardScreen::selectSection(DashboardSection section)
{
    // The same section keeps its content: no new screen, no transition.
    if (section == m_selected)
        return;
    m_selected = section;
    if (m_sidebar)
        m_sidebar->setSelectedSection(section);
    if (!m_switcher)
        return;
    applyInsets();
    m_switcher->show(new DashboardContent(m_container, section, [this](DashboardSection s) { selectSection(s); }));
}

void DashboardScreen::rebuild()
{
    m_admin = m_adminWatch->get()->isAdmin();
    if (m_root) {
        m_root->hide();
        m_root->deleteLater();
    }
    if (m_drawer) {
        m_drawer->hide();
        m_drawer->deleteLater();
    }
    m_sidebar = nullptr;
    m_switcher = nullptr;
    m_contentHost = nullptr;
    m_appBar = nullptr;
    m_root = new QWidget(this);
    layout()->addWidget(m_root);

    if (m_admin) {
        auto *rootLayout = new QVBoxLayout(m_root);
        rootLayout->setContentsMargins(0, 0, 0, 0);
        rootLayout->addWidget(new AdminDashboardScreen(m_container, m_root));
        return;
    }

    m_contentHost = new QWidget(m_root);
    auto *hostLayout = new QVBoxLayout(m_contentHost);
    m_switcher = new DashboardContentSwitcher(m_contentHost);
    hostLayout->addWidget(m_switcher);
    applyInsets();
    m_switcher->show(new DashboardContent(m_container, m_selected, [this](DashboardSection s) { selectSection(s); }));

    if (!m_narrow) {
        auto *row = new QHBoxLayout(m_root);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_sidebar = new DashboardSidebar(
            m_container, m_selected, [this](DashboardSection s) { selectSection(s); }, m_root);
        row->addWidget(m_sidebar);
        row->addWidget(m_contentHost, 1);
        return;
    }

    auto *column = new QVBoxLayout(m_root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *menu = new QToolButton;
    menu->setObjectName(QStringLiteral("openDrawer"));
    menu->setAutoRaise(true);
    menu->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    menu->setIcon(MaterialIcons::icon(QStringLiteral("menu"), AppTheme::ink, 24));
    menu->setIconSize(QSize(24, 24));
    menu->setFixedSize(48, 48);
    menu->setCursor(Qt::PointingHandCursor);
    m_appBar = new AppBar(QStringLiteral("Quorvel"), menu, m_root);
    column->addWidget(m_appBar);
    column->addWidget(m_contentHost, 1);

    m_drawer = new AppDrawer(this, 304);
    m_sidebar = new DashboardSidebar(m_container, m_selected, [this](DashboardSection s) {
        selectSection(s);
        if (m_drawer)
            m_drawer->close();
    });
    // The sidebar keeps its 240 in the drawer; the drawer's white shows beside it.
    auto *holder = new QWidget;
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(m_sidebar);
    holderLayout->addStretch(1);
    m_drawer->setContent(holder);
    connect(menu, &QToolButton::clicked, m_drawer, &AppDrawer::open);
}

void DashboardScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppTheme::lightFill);
}

void DashboardScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool narrow = width() < kNarrowBelow;
    if (narrow != m_narrow) {
        m_narrow = narrow;
        rebuild();
    }
}

} // namespace quorvel
