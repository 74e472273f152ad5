#include "features/dashboard/presentation/dashboard_home_content.h"

#include "core/auth/data_mode.h"
#include "core/di/clock_provider.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/ink_ripple.h"
#include "core/widgets/lab_brand_row.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/summary_card.h"
#include "core/widgets/text_label.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/mode_switch/presentation/mode_switch_dialog.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/reports/presentation/reports_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QColor kQuickActionText {0x15, 0x52, 0xC2};

} // namespace

const QString DashboardHomeContent::kMissingLabName = QStringLiteral(
    "Your lab profile is missing its lab name. This usually means the database trigger in supabase/schema.sql needs "
    "to be (re-)run in your Supabase project.");

// ---- ScrollbarFreeScrollView ------------------------------------------------------------------

ScrollbarFreeScrollView::ScrollbarFreeScrollView(QWidget *child, QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setWidget(child);
    // setWidget turns the fill on; the page colour behind shows through.
    child->setAutoFillBackground(false);
}

// ---- ErrorBlock -------------------------------------------------------------------------------

ErrorBlock::ErrorBlock(const QString &message, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent)
    , m_message(message)
{
    setObjectName(QStringLiteral("ErrorBlock"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new IconView(QStringLiteral("error_outline"), 28, AppTheme::dangerRed, this), 0, Qt::AlignLeft);
    layout->addSpacing(10);
    layout->addWidget(makeLabel(message, AppTextStyles::body(), this, true));
    layout->addSpacing(12);
    auto *retry = new AppButton(QStringLiteral("Try again"), AppButton::Variant::Text, QStringLiteral("refresh"), this);
    retry->setObjectName(QStringLiteral("retry"));
    retry->setIconSize(18);
    layout->addWidget(retry, 0, Qt::AlignLeft);
    layout->addStretch(1);
    connect(retry, &QAbstractButton::clicked, this, [onRetry] {
        if (onRetry)
            onRetry();
    });
}

// ---- DashboardHeader --------------------------------------------------------------------------

QString DashboardHeader::greeting(const QTime &localTime)
{
    const int hour = localTime.hour();
    if (hour < 12)
        return QStringLiteral("Good morning");
    if (hour < 17)
        return QStringLiteral("Good afternoon");
    return QStringLiteral("Good evening");
}

QString DashboardHeader::greetingLine(const QString &greeting, const QString &ownerName)
{
    const QString name = ownerName.isEmpty() ? QStringLiteral("there") : ownerName;
    return greeting + QStringLiteral(", ") + name + QStringLiteral(" \U0001F44B");
}

DashboardHeader::DashboardHeader(
    const QString &ownerName, const QString &labName, const QDateTime &now, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DashboardHeader"));
    m_greetingLine = greetingLine(greeting(now.toLocalTime().time()), ownerName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_brand = new LabBrandRow(labName, false, this);
    layout->addWidget(m_brand);
    layout->addSpacing(12);
    layout->addWidget(makeBorderDivider(this));
    layout->addSpacing(14);
    QLabel *greetingLabel = makeLabel(m_greetingLine, AppTextStyles::brandTitle().withSize(24), this, true);
    greetingLabel->setObjectName(QStringLiteral("greeting"));
    layout->addWidget(greetingLabel);
    layout->addSpacing(4);
    layout->addWidget(makeLabel(labName.isEmpty() ? QStringLiteral("Your Lab") : labName,
        AppTextStyles::body().withWeight(600).withColor(AppTheme::brandBlue), this, true));
    layout->addSpacing(6);
    layout->addWidget(makeLabel(
        QStringLiteral("Here's what's happening with your laboratory today."), AppTextStyles::subtitle(), this, true));
}

void DashboardHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_brand->setCompact(width() < 600);
}

// ---- quick actions ----------------------------------------------------------------------------

QuickActionButton::QuickActionButton(
    const QString &icon, const QString &label, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_onTap(std::move(onTap))
{
    setObjectName(label);
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    layout->addWidget(new IconView(icon, 18, AppTheme::brandBlue, this));
    layout->addWidget(makeLabel(label, AppTextStyles::body().withWeight(600).withColor(kQuickActionText), this));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    new InkRipple(this, 10);
}

void QuickActionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRoundedBox(painter, QRectF(rect()), 10,
        underMouse() ? AppTheme::blend(AppTheme::blueTint, AppTheme::brandBlue, 0.06) : AppTheme::blueTint);
}

void QuickActionButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) {
        auto onTap = m_onTap;
        onTap();
    }
}

QuickActionsRow::QuickActionsRow(SectionCallback onSelect, QWidget *parent)
    : QWidget(parent)
{
    struct Action
    {
        const char *icon;
        const char *label;
        DashboardSection section;
    };
    const Action actions[] = {
        {"add_rounded", "Add Patient", DashboardSection::patients},
        {"add_rounded", "New Test", DashboardSection::tests},
        {"description_outlined", "Create Report", DashboardSection::reports},
    };
    for (const Action &action : actions) {
        const DashboardSection section = action.section;
        m_buttons.append(new QuickActionButton(
            QString::fromLatin1(action.icon), QString::fromLatin1(action.label),
            [onSelect, section] {
                if (onSelect)
                    onSelect(section);
            },
            this));
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int QuickActionsRow::arrange(int width, bool apply) const
{
    constexpr int kGap = 12;
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (QuickActionButton *button : m_buttons) {
        const QSize size = button->sizeHint();
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + kGap;
            rowHeight = 0;
        }
        if (apply)
            button->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + kGap;
        rowHeight = qMax(rowHeight, size.height());
    }
    return y + rowHeight;
}

int QuickActionsRow::heightForWidth(int width) const
{
    return arrange(width, false);
}

QSize QuickActionsRow::sizeHint() const
{
    int width = 0;
    for (QuickActionButton *button : m_buttons)
        width += button->sizeHint().width() + 12;
    return {qMax(0, width - 12), arrange(100000, false)};
}

void QuickActionsRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width(), true);
}

// ---- DashboardHomeBody ------------------------------------------------------------------------

DashboardHomeBody::DashboardHomeBody(
    AppContainer &container, const LabProfile &profile, SectionCallback onSelect, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("DashboardHomeBody"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(
        new DashboardHeader(profile.ownerName, profile.labName, m_container.read(clockProvider)->now(), content));
    if (m_container.read(activeDataModeProvider)->mode() == DataMode::offline) {
        layout->addWidget(new ModeSwitchBanner(m_container, 20, content));
    }
    layout->addSpacing(28);
    const struct
    {
        const char *icon;
        const char *label;
    } cards[] = {
        {"people_alt_rounded", "Total Patients"},
        {"today_rounded", "Today's Patients"},
        {"science_rounded", "Today's Tests"},
        {"description_rounded", "Today's Reports"},
    };
    for (const auto &card : cards) {
        m_cardList.append(new SummaryCard(QString::fromLatin1(card.icon), AppTheme::brandBlue, AppTheme::blueTint,
            QStringLiteral("0"), QString::fromUtf8(card.label)));
    }
    m_cards = new SummaryCardsRow(m_cardList, content);
    layout->addWidget(m_cards);
    layout->addSpacing(32);
    layout->addWidget(makeLabel(QStringLiteral("Quick Actions"), AppTextStyles::fieldLabel().withSize(15), content));
    layout->addSpacing(12);
    layout->addWidget(new QuickActionsRow(std::move(onSelect), content));
    layout->addStretch(1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ScrollbarFreeScrollView(content, this));

    connect(m_container.read(homeFiguresProvider).get(), &HomeFiguresNotifier::changed, this,
        &DashboardHomeBody::refreshFigures);
    refreshFigures();
}

void DashboardHomeBody::refreshFigures()
{
    const AsyncValue<HomeFigures> &state = m_container.read(homeFiguresProvider)->state();
    // While counting, or after a failure without earlier figures, everything counts as empty.
    m_figures = state.hasValue() ? state.value() : HomeFigures();
    const int values[]
        = {m_figures.totalPatients, m_figures.todaysPatients, m_figures.todaysTests, m_figures.todaysReports};
    for (int i = 0; i < m_cardList.size(); ++i)
        m_cardList[i]->setValue(QString::number(values[i]));
}

// ---- DashboardHomeContent ---------------------------------------------------------------------

DashboardHomeContent::DashboardHomeContent(AppContainer &container, SectionCallback onSelect, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_onSelect(std::move(onSelect))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("DashboardHomeContent"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_profile = std::make_unique<ProviderWatch<LabProfileState>>(container, labProfileProvider, [this] { rebuild(); });
    // The figures are counted for the home; it keeps them while it is shown. Each visit counts
    // afresh: the figures of an earlier visit may still be held (the home that is leaving still
    // watches them while this one comes in), and changes made elsewhere since then reached no
    // list the home follows.
    const bool held = container.isBuilt(homeFiguresProvider);
    m_figures
        = std::make_unique<ProviderWatch<HomeFiguresNotifier>>(container, homeFiguresProvider, [this] { rebuild(); });
    if (held)
        m_figures->get()->reload();
    rebuild();
}

void DashboardHomeContent::rebuild()
{
    if (m_current) {
        m_current->hide();
        m_current->deleteLater();
    }
    m_body = nullptr;
    auto profile = m_profile->get();
    // One connection per value: a rebuilt provider is a new object.
    disconnect(m_profileConnection);
    m_profileConnection = connect(profile.get(), &LabProfileState::changed, this, &DashboardHomeContent::rebuild);
    const AsyncValue<LabProfile> &state = profile->value();
    auto retry = [container = &m_container] { container->invalidate(labProfileProvider); };
    if (state.isLoading() && !state.hasValue()) {
        m_current = new CenteredProgress(this);
    } else if (state.hasError()) {
        QString message = lab_profile::kLoadFailed;
        try {
            std::rethrow_exception(state.error());
        } catch (const LabProfileFailure &failure) {
            message = failure.message();
        } catch (...) { }
        m_current = new ErrorBlock(message, retry, this);
    } else if (!state.hasValue() || state.value().labName.isEmpty()) {
        m_current = new ErrorBlock(kMissingLabName, retry, this);
    } else {
        m_body = new DashboardHomeBody(m_container, state.value(), m_onSelect, this);
        m_current = m_body;
    }
    m_layout->addWidget(m_current);
}

} // namespace quorvel
