#include "features/dashboard/presentation/dashboard_sidebar.h"

#include "core/async/next_frame.h"
#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/config/supabase_bootstrap.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/sync/mode_switch_lock.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/utils/errors.h"
#include "core/widgets/animations.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/ink_ripple.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/mode_badge.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/sign_in_route.h"
#include "features/lab_profile/presentation/report_settings_screen.h"
#include "features/mode_switch/presentation/local_backup_screen.h"
#include "features/mode_switch/presentation/mode_switch_providers.h"
#include "features/report_templates/presentation/report_templates_screen.h"
#include "features/support/presentation/support_screen.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>

namespace quorvel {

using namespace std::chrono_literals;

const QString DashboardSidebar::kLockHeldMessage
    = QStringLiteral("Another change of mode is in progress. Please wait for it to finish, then try again.");
const QString DashboardSidebar::kUnexpectedMessage = QStringLiteral("Something unexpected happened. Please try again.");

namespace {

const QString kLoggedOutText = QStringLiteral(
    "You are logged out of Offline Mode. The old data file on this PC could not be moved away (another Quorvel "
    "window may still be open). Close every Quorvel window, then start Quorvel again before you set up Offline Mode "
    "for a different lab on this PC.");

// An icon and a label, as every tile of the column shows them.
QWidget *tileRow(const QString &icon, const QString &label, const QColor &color, int weight, QMargins inset,
    QWidget *leading = nullptr)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(inset);
    layout->setSpacing(12);
    layout->addWidget(leading ? leading : new IconView(icon, 20, color, row));
    auto *text = new ElidedLabel(label, AppTextStyles::body().withSize(14).withWeight(weight).withColor(color), row);
    text->setObjectName(QStringLiteral("label"));
    layout->addWidget(text, 1);
    return row;
}

AuditAction logoutAction(const QString &description, bool offline, std::optional<bool> completed = std::nullopt)
{
    AuditAction action;
    action.action = QStringLiteral("auth.logout");
    action.entityType = QStringLiteral("session");
    action.description = description;
    Json metadata = Json::object();
    metadata["mode"] = offline ? "offline" : "online";
    if (completed)
        metadata["completed"] = *completed;
    action.metadata = metadata;
    return action;
}

// Audit entries of the logout never change its outcome.
QCoro::Task<> recordQuietly(std::shared_ptr<LogAuditActionUseCase> useCase, AuditAction action)
{
    if (!useCase)
        co_return;
    try {
        co_await (*useCase)(std::move(action));
    } catch (...) { }
}

QCoro::Task<> waitForBackend(AppContainer *container)
{
    try {
        auto bootstrap = container->read(supabaseBootstrapProvider);
        QCoro::Task<> init = bootstrap->init();
        co_await withTimeout(std::move(init), 8s);
    } catch (...) {
        StartupDiagnostics::log(QStringLiteral("Offline logout: Supabase start-up was not confirmed (%1)")
                                    .arg(errorTypeName(std::current_exception())));
    }
}

// The edge of the list where more tiles wait out of sight: a white fade over the last pixels with a
// chevron, so the list plainly goes on. It only paints: the mouse reaches the tiles under it, so a
// tile half under the fade is hovered and opened by one click like any other.
class ScrollCue : public QWidget
{
public:
    static constexpr int kHeight = 36;

    ScrollCue(bool below, QWidget *parent)
        : QWidget(parent)
        , m_below(below)
    {
        setObjectName(below ? QStringLiteral("moreBelow") : QStringLiteral("moreAbove"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient fade(0, m_below ? 0 : height(), 0, m_below ? height() : 0);
        fade.setColorAt(0, AppTheme::withOpacity(AppTheme::white, 0));
        fade.setColorAt(0.55, AppTheme::white);
        fade.setColorAt(1, AppTheme::white);
        painter.fillRect(rect(), fade);
        const qreal icon = 20;
        MaterialIcons::paint(painter, QRectF((width() - icon) / 2, m_below ? height() - icon - 2 : 2, icon, icon),
            m_below ? QStringLiteral("expand_more_rounded") : QStringLiteral("expand_less_rounded"), AppTheme::muted);
    }

private:
    bool m_below;
};

// The list's scroll area, whose scrollbar floats over the tiles' right inset instead of narrowing
// every tile: the column has no width to spare. The viewport reaches under the bar while it shows.
// When the window is too short for every tile, cues at the top and bottom edges show that the list
// goes on; a click on a cue that lands on no tile scrolls that way.
class SidebarScrollArea : public QScrollArea
{
public:
    explicit SidebarScrollArea(QWidget *parent)
        : QScrollArea(parent)
        , m_above(new ScrollCue(false, this))
        , m_below(new ScrollCue(true, this))
    {
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
            placeScrollBar();
            placeCues();
        });
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeCues(); });
    }

    // Scrolls so that `tile` shows whole, clear of the cues where the list goes on past it
    // (ensureWidgetVisible leaves a tile alone while any of it is under a cue).
    void reveal(QWidget *tile)
    {
        const QRect area(tile->mapTo(widget(), QPoint(0, 0)), tile->size());
        ensureVisible(area.center().x(), area.center().y(), 0, area.height() / 2 + ScrollCue::kHeight);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        placeCues();
    }

    // Presses that reach the viewport: on a tile they go on to the tile (which opens on release);
    // elsewhere under a cue they scroll.
    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint inViewport = event->position().toPoint();
        const QPoint here = viewport()->mapToParent(inViewport);
        const int direction = m_below->isVisible() && m_below->geometry().contains(here) ? 1
            : m_above->isVisible() && m_above->geometry().contains(here)                 ? -1
                                                                                         : 0;
        if (event->button() != Qt::LeftButton || direction == 0 || onTile(inViewport)) {
            QScrollArea::mousePressEvent(event);
            return;
        }
        scrollBy(direction);
        event->accept();
    }

private:
    bool onTile(QPoint inViewport) const
    {
        for (QWidget *under = viewport()->childAt(inViewport); under && under != viewport();
             under = under->parentWidget()) {
            if (qobject_cast<HoverableTile *>(under))
                return true;
        }
        return false;
    }

    void placeScrollBar()
    {
        QScrollBar *bar = verticalScrollBar();
        const int extent = bar->maximum() > 0 ? bar->sizeHint().width() : 0;
        if (viewportMargins().right() != -extent)
            setViewportMargins(0, 0, -extent, 0);
        if (QWidget *container = bar->parentWidget(); container && container != this)
            container->raise();
    }

    void placeCues()
    {
        QScrollBar *bar = verticalScrollBar();
        const QRect area = viewport()->geometry();
        // The cues leave the floating scrollbar free to be dragged.
        const int barWidth = bar->maximum() > 0 ? bar->sizeHint().width() : 0;
        const int width = qMax(0, area.width() - barWidth);
        m_above->setGeometry(area.left(), area.top(), width, ScrollCue::kHeight);
        m_below->setGeometry(area.left(), area.bottom() + 1 - ScrollCue::kHeight, width, ScrollCue::kHeight);
        m_above->setVisible(bar->value() > bar->minimum());
        m_below->setVisible(bar->value() < bar->maximum());
        m_above->raise();
        m_below->raise();
    }

    void scrollBy(int direction)
    {
        QScrollBar *bar = verticalScrollBar();
        bar->setValue(bar->value() + direction * qMax(bar->pageStep() / 2, 1));
    }

    ScrollCue *m_above;
    ScrollCue *m_below;
};

void addBullet(QVBoxLayout *body, const QString &text, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *dotBox = new QVBoxLayout;
    dotBox->setContentsMargins(0, 7, 0, 0);
    auto *dot = new RoundedBox(AppTheme::muted, QColor(), 2.5, parent);
    dot->setFixedSize(5, 5);
    dotBox->addWidget(dot);
    dotBox->addStretch(1);
    row->addLayout(dotBox);
    row->addWidget(makeLabel(text, AppTextStyles::body().withSize(13), parent, true), 1);
    body->addLayout(row);
}

} // namespace

const std::vector<SidebarNavItem> &sidebarMainItems()
{
    static const std::vector<SidebarNavItem> items {
        {DashboardSection::dashboard, QStringLiteral("Dashboard"), QStringLiteral("grid_view_rounded")},
        {DashboardSection::patients, QStringLiteral("Patients"), QStringLiteral("people_outline_rounded")},
        {DashboardSection::tests, QStringLiteral("Tests"), QStringLiteral("science_outlined")},
        {DashboardSection::reports, QStringLiteral("Reports"), QStringLiteral("description_outlined")},
        {DashboardSection::doctors, QStringLiteral("Doctors"), QStringLiteral("medical_services_outlined")},
        {DashboardSection::technicians, QStringLiteral("Technicians"), QStringLiteral("badge_outlined")},
        {DashboardSection::stock, QStringLiteral("Lab Stock"), QStringLiteral("inventory_2_outlined")},
        {DashboardSection::billing, QStringLiteral("Billing"), QStringLiteral("receipt_long_outlined")},
        {DashboardSection::financialSheet, QStringLiteral("Financial Sheet"),
            QStringLiteral("account_balance_wallet_outlined")},
    };
    return items;
}

const std::vector<SidebarNavItem> &sidebarSettingsItems()
{
    static const std::vector<SidebarNavItem> items {
        {DashboardSection::userSettings, QStringLiteral("User Settings"), QStringLiteral("manage_accounts_outlined")},
        {DashboardSection::auditLogs, QStringLiteral("Audit Logs"), QStringLiteral("fact_check_outlined")},
    };
    return items;
}

// ---- HoverableTile ---------------------------------------------------------------------------

namespace {

// Straight interpolation of two colours; a clear end takes the other end's hue so a fade from
// nothing does not pass through grey.
QColor lerpColor(QColor from, QColor to, qreal t)
{
    if (from.alpha() == 0)
        from = AppTheme::withOpacity(to, 0.0);
    if (to.alpha() == 0)
        to = AppTheme::withOpacity(from, 0.0);
    const auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
    return QColor::fromRgbF(float(mix(from.redF(), to.redF())), float(mix(from.greenF(), to.greenF())),
        float(mix(from.blueF(), to.blueF())), float(mix(from.alphaF(), to.alphaF())));
}

} // namespace

QEasingCurve HoverableTile::backgroundCurve()
{
    return Curves::easeOut();
}

HoverableTile::HoverableTile(QWidget *child, std::function<void()> onTap, bool selected, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_selected(selected)
{
    m_background = targetBackground();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    m_ripple = new InkRipple(this, 10);
    m_ripple->setEnabled(bool(m_onTap));
}

void HoverableTile::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    moveBackground();
}

void HoverableTile::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    moveBackground();
}

void HoverableTile::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    m_ripple->setEnabled(bool(m_onTap));
}

QColor HoverableTile::targetBackground() const
{
    if (m_selected)
        return AppTheme::blueTint;
    if (m_hovered)
        return AppTheme::withOpacity(AppTheme::brandBlue, 0.08);
    return Qt::transparent;
}

void HoverableTile::moveBackground()
{
    // A change during a change starts from the colour shown at that moment.
    if (m_backgroundAnimation)
        m_backgroundAnimation->stop();
    const QColor from = m_background;
    const QColor to = targetBackground();
    const QEasingCurve curve = backgroundCurve();
    m_backgroundAnimation = animateValue(this, 0.0, 1.0, kBackgroundMs, [this, from, to, curve](qreal t) {
        m_background = t >= 1.0 ? to : lerpColor(from, to, curve.valueForProgress(t));
        update();
    });
}

void HoverableTile::paintEvent(QPaintEvent *)
{
    const QColor fill = m_background;
    if (fill.alpha() == 0)
        return;
    QPainter painter(this);
    paintRoundedBox(painter, QRectF(rect()), 10, fill);
}

void HoverableTile::enterEvent(QEnterEvent *)
{
    setHovered(true);
}

void HoverableTile::leaveEvent(QEvent *)
{
    setHovered(false);
}

void HoverableTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
        // The tap may remove this tile (a rebuild): run a copy.
        auto onTap = m_onTap;
        onTap();
    }
}

// ---- SidebarTile -----------------------------------------------------------------------------

TextStyle SidebarTile::labelStyle(bool selected)
{
    return AppTextStyles::body()
        .withSize(14)
        .withWeight(selected ? 600 : 500)
        .withColor(selected ? AppTheme::brandBlue : AppTheme::muted);
}

SidebarTile::SidebarTile(const SidebarNavItem &item, bool selected, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
    , m_labelStyle(labelStyle(selected))
{
    setObjectName(QStringLiteral("SidebarTile"));
    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 11, 12, 11);
    rowLayout->setSpacing(12);
    m_icon = new IconView(item.icon, 20, selected ? AppTheme::brandBlue : AppTheme::muted, row);
    rowLayout->addWidget(m_icon);
    m_label = new ElidedLabel(item.label, m_labelStyle, row);
    m_label->setObjectName(QStringLiteral("label"));
    rowLayout->addWidget(m_label, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 2, 12, 2);
    m_tile = new HoverableTile(row, std::move(onTap), selected, this);
    m_tile->setObjectName(dashboardSectionText(item.section));
    layout->addWidget(m_tile);
}

QColor SidebarTile::iconColor() const
{
    return m_icon->color();
}

void SidebarTile::setSelected(bool selected)
{
    if (selected == m_tile->isSelected())
        return;
    m_tile->setSelected(selected);
    m_icon->setColor(selected ? AppTheme::brandBlue : AppTheme::muted);
    // The label moves from the style shown now: its colour blends along a straight line and the
    // weight steps over half-way, as weights have no in-between faces.
    if (m_labelAnimation)
        m_labelAnimation->stop();
    const TextStyle from = m_labelStyle;
    const TextStyle to = labelStyle(selected);
    m_labelAnimation = animateValue(this, 0.0, 1.0, kLabelStyleMs, [this, from, to](qreal t) {
        TextStyle style = to;
        if (t < 1.0) {
            style.color = lerpColor(from.color, to.color, t);
            style.weight = t < 0.5 ? from.weight : to.weight;
        }
        applyLabelStyle(style);
    });
}

void SidebarTile::applyLabelStyle(const TextStyle &style)
{
    m_labelStyle = style;
    m_label->setStyle(style);
}

// ---- DashboardSidebar ------------------------------------------------------------------------

DashboardSidebar::DashboardSidebar(
    AppContainer &container, DashboardSection selectedSection, SectionCallback onSelect, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_selected(selectedSection)
    , m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("DashboardSidebar"));
    setFixedWidth(kWidth);
    setBackgroundFill(this, AppTheme::white);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // A change of mode swaps the badge, the backup tile and the logout flow.
    connect(m_container.read(activeDataModeProvider).get(), &DataModeNotifier::changed, this, [this] { rebuild(); });
}

bool DashboardSidebar::isOffline() const
{
    return m_container.read(activeDataModeProvider)->mode() == DataMode::offline;
}

void DashboardSidebar::setSelectedSection(DashboardSection section)
{
    if (section == m_selected)
        return;
    m_selected = section;
    // The tiles stay so that the highlight can move between them.
    for (SidebarTile *tile : m_sectionTiles)
        tile->setSelected(tile->item().section == section);
}

SidebarTile *DashboardSidebar::sectionTile(DashboardSection section) const
{
    for (SidebarTile *tile : m_sectionTiles)
        if (tile->item().section == section)
            return tile;
    return nullptr;
}

HoverableTile *DashboardSidebar::tileFor(DashboardSection section) const
{
    SidebarTile *tile = sectionTile(section);
    return tile ? tile->tile() : nullptr;
}

void DashboardSidebar::setLoggingOut(bool on)
{
    m_isLoggingOut = on;
    rebuild();
}

void DashboardSidebar::rebuild()
{
    const bool offline = isOffline();
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_sectionTiles.clear();
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The brand header with the badge of the current mode.
    auto *header = new QWidget(m_body);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(20, 20, 20, 4);
    headerLayout->setSpacing(0);
    auto *brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(new AppLogo(36, header));
    brand->addWidget(new ElidedLabel(QStringLiteral("Quorvel"), AppTextStyles::heading().withSize(17), header), 1);
    headerLayout->addLayout(brand);
    headerLayout->addSpacing(8);
    QLabel *tagline
        = makeLabel(QStringLiteral("Smart Laboratory Management System"), AppTextStyles::caption(), header, true);
    tagline->setMaximumHeight(tagline->fontMetrics().lineSpacing() * 2 + 2);
    headerLayout->addWidget(tagline);
    headerLayout->addSpacing(10);
    auto *badgeRow = new QHBoxLayout;
    badgeRow->addWidget(new ModeBadge(offline, header));
    badgeRow->addStretch(1);
    headerLayout->addLayout(badgeRow);
    column->addWidget(header);
    column->addSpacing(12);
    column->addWidget(makeBorderDivider(m_body));
    column->addSpacing(8);

    // The scrolling list of sections and settings.
    auto *scroll = new SidebarScrollArea(m_body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("sidebarList"));
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 8, 0, 8);
    listLayout->setSpacing(0);

    auto addTile = [&](QVBoxLayout *target, QWidget *content, std::function<void()> onTap, bool selected,
                       QMargins outer) -> HoverableTile * {
        auto *holder = new QWidget;
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(outer);
        auto *tile = new HoverableTile(content, std::move(onTap), selected, holder);
        holderLayout->addWidget(tile);
        target->addWidget(holder);
        return tile;
    };
    const QMargins tileInset(12, 2, 12, 2);
    const QMargins contentInset(12, 11, 12, 11);
    auto addSection = [&](const SidebarNavItem &item) {
        const DashboardSection section = item.section;
        auto *tile = new SidebarTile(
            item, section == m_selected,
            [this, section, scroll] {
                // A tile opened half under a cue comes whole into view.
                if (SidebarTile *opened = sectionTile(section))
                    scroll->reveal(opened);
                if (m_onSelect)
                    m_onSelect(section);
            },
            list);
        listLayout->addWidget(tile);
        m_sectionTiles.push_back(tile);
    };
    auto addAction = [&](QVBoxLayout *target, const QString &label, const QString &icon, std::function<void()> onTap,
                         QMargins outer) {
        HoverableTile *tile
            = addTile(target, tileRow(icon, label, AppTheme::muted, 500, contentInset), std::move(onTap), false, outer);
        tile->setObjectName(label);
        return tile;
    };

    for (const SidebarNavItem &item : sidebarMainItems())
        addSection(item);
    auto *caption = new QLabel(QStringLiteral("Settings").toUpper(), list);
    caption->setObjectName(QStringLiteral("SidebarGroupLabel"));
    AppTextStyles::caption()
        .withSize(10.5)
        .withWeight(700)
        .withLetterSpacing(0.8)
        .withColor(AppTheme::faint)
        .applyTo(caption);
    caption->setContentsMargins(24, 14, 24, 4);
    listLayout->addWidget(caption);
    for (const SidebarNavItem &item : sidebarSettingsItems())
        addSection(item);
    addAction(
        listLayout, QStringLiteral("Report Settings"), QStringLiteral("tune_outlined"),
        [this] {
            if (Navigator *navigator = Navigator::of(this))
                navigator->push(new ReportSettingsScreen(m_container));
        },
        tileInset);
    addAction(
        listLayout, QStringLiteral("Report Templates"), QStringLiteral("style_outlined"),
        [this] {
            if (Navigator *navigator = Navigator::of(this))
                navigator->push(new ReportTemplatesScreen(m_container));
        },
        tileInset);
    if (offline)
        addAction(
            listLayout, QStringLiteral("Local Backup & Restore"), QStringLiteral("backup_outlined"),
            [this] {
                if (Navigator *navigator = Navigator::of(this))
                    navigator->push(new LocalBackupScreen(m_container));
            },
            tileInset);
    listLayout->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    // Support, logout and the credit line.
    column->addWidget(makeBorderDivider(m_body));
    const QMargins footerInset(12, 8, 12, 8);
    auto *footer = new QVBoxLayout;
    footer->setSpacing(0);
    addAction(
        footer, QStringLiteral("Customer Support"), QStringLiteral("support_agent_rounded"),
        [this] {
            if (Navigator *navigator = Navigator::of(this))
                navigator->push(new SupportScreen(m_container));
        },
        footerInset);
    QWidget *spinner = nullptr;
    if (m_isLoggingOut)
        spinner = new ProgressSpinner(20, 2, AppTheme::dangerRed);
    QWidget *logoutRow = tileRow(
        QStringLiteral("logout_rounded"), QStringLiteral("Logout"), AppTheme::dangerRed, 500, contentInset, spinner);
    std::function<void()> onLogout;
    if (!m_isLoggingOut) {
        onLogout = [this] {
            if (isOffline())
                fireAndForget(handleOfflineLogout(), QStringLiteral("offline logout"));
            else
                fireAndForget(handleLogout(), QStringLiteral("logout"));
        };
    }
    m_logoutTile = addTile(footer, logoutRow, std::move(onLogout), false, footerInset);
    m_logoutTile->setObjectName(QStringLiteral("Logout"));
    if (m_isLoggingOut)
        m_logoutTile->setCursor(Qt::ArrowCursor);
    column->addLayout(footer);
    column->addSpacing(10);
    // The credit line is empty in this build and then takes no room.
    column->addSpacing(10);
}

void DashboardSidebar::showMessage(const QString &text)
{
    showFailureMessage(this, text, std::chrono::milliseconds(8000));
}

QCoro::Task<> DashboardSidebar::handleLogout()
{
    return runOnlineLogout(QPointer<DashboardSidebar>(this), &m_container);
}

QCoro::Task<> DashboardSidebar::handleOfflineLogout()
{
    return runOfflineLogout(QPointer<DashboardSidebar>(this), &m_container);
}

QCoro::Task<> DashboardSidebar::runOnlineLogout(QPointer<DashboardSidebar> self, AppContainer *container)
{
    if (!self || self->m_isLoggingOut)
        co_return;
    self->setLoggingOut(true);
    const bool offline = self->isOffline();
    std::shared_ptr<LogAuditActionUseCase> audit;
    try {
        audit = container->read(logAuditActionUseCaseProvider);
    } catch (...) { }
    AuditAction action = logoutAction(QStringLiteral("Signed out"), offline);
    co_await recordQuietly(audit, std::move(action));
    try {
        auto logout = container->read(logoutUseCaseProvider);
        co_await logout->call();
    } catch (...) {
        // The local session is gone either way; the sign-in screen follows.
    }
    // The dashboard may have rebuilt its sidebar meanwhile (a change of width, of the operator
    // flag): the session is gone all the same, so the sign-in screen comes through the root
    // navigator, which outlives both.
    if (Navigator *root = rootNavigator(self))
        root->pushAndRemoveAll(createSignInScreen(*container));
}

Navigator *DashboardSidebar::rootNavigator(QPointer<DashboardSidebar> self)
{
    if (Navigator *root = rootNavigatorKey.currentState())
        return root;
    return self ? Navigator::of(self) : nullptr;
}

void DashboardSidebar::showMessageOn(QPointer<DashboardSidebar> self, const QString &text)
{
    if (self) {
        self->showMessage(text);
        return;
    }
    if (Navigator *root = rootNavigator(self))
        showFailureMessage(root, text, std::chrono::milliseconds(8000));
}

QCoro::Task<> DashboardSidebar::runOfflineLogout(QPointer<DashboardSidebar> self, AppContainer *container)
{
    if (!self)
        co_return;
    auto ownerNotifier = container->read(offlineOwnerProvider);
    const std::optional<OfflineOwnerRecord> owner = ownerNotifier->record();
    if (!owner || self->m_isLoggingOut || self->m_isConfirmingLogout)
        co_return;

    self->m_isConfirmingLogout = true;
    qint64 waiting = 0;
    try {
        auto counter = container->read(offlineLogoutServiceProvider);
        QCoro::Task<qint64> counting = counter->waitingItems();
        waiting = co_await std::move(counting);
    } catch (...) { }
    if (!self)
        co_return;
    DialogOptions options;
    options.name = QStringLiteral("OfflineLogoutDialog");
    const RouteResult answer = co_await showAppDialog(self, buildOfflineLogoutDialog(waiting), options);
    if (self)
        self->m_isConfirmingLogout = false;
    const bool confirmed = answer && answer->canConvert<bool>() && answer->toBool();
    if (!confirmed || !self)
        co_return;

    // The dashboard is gone before this flow ends: hold on to what the rest of it needs.
    auto modeNotifier = container->read(activeDataModeProvider);
    std::shared_ptr<LogAuditActionUseCase> audit;
    std::shared_ptr<OfflineLogoutService> service;
    try {
        audit = container->read(logAuditActionUseCaseProvider);
    } catch (...) { }

    if (ModeSwitchLock::held) {
        self->showMessage(kLockHeldMessage);
        co_return;
    }
    ModeSwitchLock::Scope lock;
    self->setLoggingOut(true);

    QPointer<QWidget> progress;
    bool done = false;
    try {
        if (Navigator *root = rootNavigatorKey.currentState()) {
            DialogCard *card = buildOfflineLogoutProgressDialog();
            progress = card;
            RouteOptions routeOptions;
            routeOptions.kind = RouteKind::Dialog;
            routeOptions.transition = Transition::fade(150);
            routeOptions.barrierDismissible = false;
            routeOptions.name = QStringLiteral("OfflineLogoutProgressDialog");
            root->push(card, routeOptions);
        }
        AuditAction started = logoutAction(QStringLiteral("Started logging out of Offline Mode on this PC"), true);
        co_await recordQuietly(audit, std::move(started));

        service = container->read(offlineLogoutServiceProvider);
        const OfflineLogoutResult result = co_await service->logout(*owner);

        if (!result.ok) {
            if (Navigator *root = rootNavigatorKey.currentState(); root && progress)
                root->popRoute(progress);
            AuditAction failed = logoutAction(
                QStringLiteral("Logout from Offline Mode did not complete; this PC stays in Offline Mode"), true,
                false);
            co_await recordQuietly(audit, std::move(failed));
            if (self)
                self->setLoggingOut(false);
            showMessageOn(self, result.message);
            co_return;
        }

        co_await waitForBackend(container);
        try {
            if (Navigator *root = rootNavigatorKey.currentState())
                root->pushAndRemoveAll(createSignInScreen(*container));
            co_await nextFrame();
        } catch (...) {
            // Leaving offline mode below still has to happen.
        }
        done = true;
        ownerNotifier->set(std::nullopt);
        modeNotifier->setMode(DataMode::online);

        if (!result.liveDatabaseRemoved && rootNavigatorKey.currentState()) {
            DialogOptions loggedOut;
            loggedOut.name = QStringLiteral("Logged out");
            loggedOut.barrierDismissible = true;
            co_await showAppDialog(rootNavigatorKey.currentState(), buildLoggedOutDialog(), loggedOut);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        StartupDiagnostics::log(QStringLiteral("Offline logout screen: unexpected %1: %2\n")
                                    .arg(errorTypeName(error), describeError(error)));
        if (Navigator *root = rootNavigatorKey.currentState(); root && progress)
            root->popRoute(progress);
        if (!done) {
            if (self)
                self->setLoggingOut(false);
            showMessageOn(self, kUnexpectedMessage);
        }
    }
}

// ---- the offline logout's dialogs ------------------------------------------------------------

DialogCard *buildOfflineLogoutDialog(qint64 waiting)
{
    auto *card = new DialogCard(440);
    card->setObjectName(QStringLiteral("OfflineLogoutDialog"));
    card->body()->addWidget(
        makeLabel(QStringLiteral("Log out of this PC?"), AppTextStyles::heading().withSize(18), card, true));
    card->body()->addSpacing(16);
    card->body()->addWidget(
        makeLabel(QStringLiteral("This takes this PC out of Offline Mode and returns to the Login / Sign Up screen."),
            AppTextStyles::body(), card, true));
    card->body()->addSpacing(12);
    addBullet(card->body(),
        QStringLiteral(
            "Your lab data is NOT deleted: a verified safety copy is saved first, in Quorvel's backups folder "
            "on this PC (the folder \"pre_online_switch_...\"). Anything still waiting to sync stays in that "
            "copy and will NOT appear when you sign in Online."),
        card);
    card->body()->addSpacing(8);
    addBullet(card->body(), QStringLiteral("Nothing in the cloud (Supabase, the Web Admin) is changed."), card);
    if (waiting > 0) {
        // A last sync is tried before anything is removed; what it cannot send stays behind.
        card->body()->addSpacing(8);
        addBullet(card->body(),
            QStringLiteral("%1 item(s) (report QR details and activity) are still waiting to be sent to your lab's "
                           "backend. Quorvel tries once more to send them before logging out; any it cannot send stay "
                           "only in the safety copy.")
                .arg(waiting),
            card);
    }

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    auto *cancel = new AppButton(QStringLiteral("Cancel"), AppButton::Variant::Text, QString(), card);
    auto *confirm = new AppButton(QStringLiteral("Log out"), AppButton::Variant::Text, QString(), card);
    cancel->setObjectName(QStringLiteral("cancel"));
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setAccent(AppTheme::dangerRed);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    card->footer()->addLayout(actions);
    QObject::connect(cancel, &QAbstractButton::clicked, card, [card] { card->close(QVariant(false)); });
    QObject::connect(confirm, &QAbstractButton::clicked, card, [card] { card->close(QVariant(true)); });
    return card;
}

DialogCard *buildOfflineLogoutProgressDialog()
{
    // Wide enough for the first line to stand on one line.
    auto *card = new DialogCard(540);
    card->setObjectName(QStringLiteral("OfflineLogoutProgressDialog"));
    auto *row = new QHBoxLayout;
    row->setSpacing(18);
    row->addWidget(new ProgressSpinner(24, 3, AppTheme::brandBlue, card), 0, Qt::AlignVCenter);
    row->addWidget(
        makeLabel(QStringLiteral("Saving a safety copy of your data and logging out...\nPlease keep Quorvel open."),
            AppTextStyles::body(), card, true),
        1);
    card->body()->addLayout(row);
    return card;
}

DialogCard *buildLoggedOutDialog()
{
    return buildNoticeCard(QStringLiteral("Logged out"), kLoggedOutText);
}

} // namespace quorvel
