#include "features/mode_switch/presentation/mode_switch_dialog.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/sync/sync_service.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/navigator.h"
#include "core/widgets/text_label.h"
#include "features/auth/presentation/auth_screen.h"
#include "features/auth/presentation/sync_sign_in_dialog.h"
#include "features/mode_switch/data/mode_switch_service.h"
#include "features/mode_switch/presentation/mode_switch_controller.h"

#include "core/async/shared_task.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr int kContentWidth = 460;
const QColor kDoneGreen(0x12, 0xB7, 0x6A);
const QColor kFailedAmber(0xF5, 0x9E, 0x0B);

// A bar 8 pixels high with rounded ends; without a value a segment sweeps along it.
class SwitchProgressBar : public QWidget
{
public:
    explicit SwitchProgressBar(std::optional<double> value, QWidget *parent)
        : QWidget(parent)
        , m_value(value)
    {
        setFixedHeight(8);
        setObjectName(QStringLiteral("switchProgress"));
        if (!m_value)
            startTimer(16);
    }

protected:
    void timerEvent(QTimerEvent *) override
    {
        m_phase = std::fmod(m_phase + 0.012, 1.0);
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track = rect();
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::blueTint);
        p.drawRoundedRect(track, 4, 4);
        p.setBrush(AppTheme::brandBlue);
        if (m_value) {
            const double fill = std::clamp(*m_value, 0.0, 1.0) * track.width();
            if (fill > 0)
                p.drawRoundedRect(QRectF(0, 0, std::max(fill, 8.0), track.height()), 4, 4);
        } else {
            const double segment = track.width() * 0.3;
            p.drawRoundedRect(QRectF(m_phase * (track.width() + segment) - segment, 0, segment, track.height()), 4, 4);
        }
    }

private:
    std::optional<double> m_value;
    double m_phase = 0;
};

// The number of a step in a small circular badge.
class StepBadge : public QWidget
{
public:
    StepBadge(QString number, QWidget *parent)
        : QWidget(parent)
        , m_number(std::move(number))
    {
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::blueTint);
        p.drawEllipse(rect());
        QFont font = AppTextStyles::caption().font();
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(AppTheme::brandBlue);
        p.drawText(rect(), Qt::AlignCenter, m_number);
    }

private:
    QString m_number;
};

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout *child = item->layout())
            clearLayout(child);
        delete item;
    }
}

QLabel *text(const QString &value, const TextStyle &style, QWidget *parent)
{
    QLabel *label = makeLabel(value, style, parent, true);
    label->setMaximumWidth(kContentWidth);
    return label;
}

void addConfirmation(QVBoxLayout *body, QWidget *card)
{
    body->addWidget(text(QStringLiteral("Quorvel has set your lab up for Online Mode. Here is what happens:"),
        AppTextStyles::body(), card));
    const std::pair<const char *, const char *> steps[] = {
        {"1", "Everything still waiting on this PC is sent to Quorvel first."},
        {"2", "All of your lab's data is uploaded, and Quorvel checks that every record arrived."},
        {"3", "Only after that check passes, this PC switches to Online Mode and you sign in with your account."},
    };
    for (const auto &[number, line] : steps) {
        body->addSpacing(10);
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(new StepBadge(QString::fromLatin1(number), card), 0, Qt::AlignTop);
        row->addWidget(text(QString::fromUtf8(line), AppTextStyles::body(), card), 1);
        body->addLayout(row);
    }
    body->addSpacing(14);
    body->addWidget(text(QStringLiteral("Keep this PC connected to the internet and keep Quorvel open — it can take a "
                                        "few minutes for a lab with a lot of history. If anything goes wrong, nothing "
                                        "is lost and you simply stay in Offline Mode. A copy of the data on this PC is "
                                        "kept either way."),
        AppTextStyles::caption(), card));
}

void addProgress(QVBoxLayout *body, QWidget *card, const ModeSwitchState &state)
{
    body->addWidget(text(state.message, AppTextStyles::body(), card));
    body->addSpacing(14);
    body->addWidget(new SwitchProgressBar(state.progress, card));
    body->addSpacing(14);
    body->addWidget(text(QStringLiteral("Please keep Quorvel open and this PC online. Do not add or change records "
                                        "until this finishes."),
        AppTextStyles::caption(), card));
}

void addResult(QVBoxLayout *body, QWidget *card, const QString &icon, const QColor &color, const QString &heading,
    const QString &message, const QStringList &warnings)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new IconView(icon, 26, color, card), 0, Qt::AlignVCenter);
    row->addWidget(text(heading, AppTextStyles::body().withWeight(QFont::DemiBold), card), 1);
    body->addLayout(row);
    body->addSpacing(12);
    body->addWidget(text(message, AppTextStyles::body(), card));
    for (const QString &warning : warnings) {
        body->addSpacing(6);
        body->addWidget(text(QStringLiteral("• ") + warning, AppTextStyles::caption(), card));
    }
}

AppButton *button(const QString &label, bool blue, QWidget *card, QHBoxLayout *actions)
{
    auto *b = new AppButton(label, blue ? AppButton::Variant::Filled : AppButton::Variant::Text, QString(), card);
    b->setObjectName(label);
    actions->addWidget(b);
    return b;
}

class SwitchDialogCard : public DialogCard
{
public:
    SwitchDialogCard(AppContainer &container)
        : DialogCard(kContentWidth + 48)
        , m_container(container)
        , m_controller(container.read(modeSwitchControllerProvider))
    {
        setObjectName(QStringLiteral("ModeSwitchDialog"));
        header()->addWidget(makeLabel(QStringLiteral("Switch to Online Mode"), AppTextStyles::heading(), this, true));
        connect(m_controller.get(), &ModeSwitchController::changed, this, [this] { rebuild(); });
        rebuild();
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The back action leaves only a dialog that is not busy.
        if (event->key() == Qt::Key_Escape) {
            const ModeSwitchPhase phase = m_controller->state().phase;
            if (phase == ModeSwitchPhase::idle || phase == ModeSwitchPhase::failed)
                close(std::nullopt);
            event->accept();
            return;
        }
        DialogCard::keyPressEvent(event);
    }

private:
    void rebuild()
    {
        clearLayout(body());
        clearLayout(footer());
        const ModeSwitchState &state = m_controller->state();
        auto *actions = new QHBoxLayout;
        actions->setSpacing(8);
        actions->addStretch(1);
        std::shared_ptr<ModeSwitchController> controller = m_controller;
        switch (state.phase) {
        case ModeSwitchPhase::idle: {
            addConfirmation(body(), this);
            connect(button(QStringLiteral("Not now"), false, this, actions), &QAbstractButton::clicked, this,
                [this] { close(std::nullopt); });
            connect(button(QStringLiteral("Switch to Online"), true, this, actions), &QAbstractButton::clicked, this,
                [controller] { fireAndForget(controller->start(), QStringLiteral("ModeSwitchController.start")); });
            break;
        }
        case ModeSwitchPhase::running:
        case ModeSwitchPhase::finishing:
            addProgress(body(), this, state);
            break;
        case ModeSwitchPhase::done: {
            addResult(body(), this, QStringLiteral("check_circle_rounded"), kDoneGreen,
                QStringLiteral("Your lab is now in Online Mode"),
                state.message
                    + QStringLiteral("\n\nSign in with your Quorvel account to continue — your data is already there."),
                state.warnings);
            AppContainer *container = &m_container;
            connect(button(QStringLiteral("Continue to sign in"), true, this, actions), &QAbstractButton::clicked, this,
                [controller, container] {
                    fireAndForget(controller->completeSwitch([container](std::optional<QString> email) {
                        showSignInAfterSwitch(*container, std::move(email));
                    }),
                        QStringLiteral("ModeSwitchController.completeSwitch"));
                });
            break;
        }
        case ModeSwitchPhase::failed: {
            addResult(body(), this, QStringLiteral("shield_rounded"), kFailedAmber,
                QStringLiteral("You are still in Offline Mode"), state.message, {});
            connect(button(QStringLiteral("Close"), false, this, actions), &QAbstractButton::clicked, this,
                [this, controller] {
                    controller->reset();
                    close(std::nullopt);
                });
            if (state.needsSignIn) {
                connect(button(QStringLiteral("Sign in"), true, this, actions), &QAbstractButton::clicked, this,
                    [this] { fireAndForget(signInAndRetry(), QStringLiteral("ModeSwitchDialog: sign in")); });
                break;
            }
            connect(button(QStringLiteral("Try again"), true, this, actions), &QAbstractButton::clicked, this,
                [controller] { fireAndForget(controller->start(), QStringLiteral("ModeSwitchController.start")); });
            break;
        }
        }
        if (actions->count() > 1)
            footer()->addLayout(actions);
        else
            delete actions;
        updateGeometry();
    }

    // The lab's sign-in renews this PC's sync access; the switch then starts again.
    QCoro::Task<> signInAndRetry()
    {
        const std::optional<OfflineOwnerRecord> record = m_container.read(offlineOwnerProvider)->record();
        if (!record)
            co_return;
        QPointer<SwitchDialogCard> self(this);
        std::shared_ptr<ModeSwitchController> controller = m_controller;
        AppContainer &container = m_container;
        QCoro::Task<std::optional<QString>> reading = ModeSwitchService::readLabEmail(record->ownerId);
        const std::optional<QString> email = co_await std::move(reading);
        if (!self)
            co_return;
        QCoro::Task<bool> asking = showSyncSignInDialog(
            this, container, email, QStringLiteral("Then the switch to Online Mode starts again."));
        const bool renewed = co_await std::move(asking);
        if (!self || !renewed)
            co_return;
        QCoro::Task<> starting = controller->start();
        co_await std::move(starting);
    }

    AppContainer &m_container;
    std::shared_ptr<ModeSwitchController> m_controller;
};

} // namespace

DialogCard *ModeSwitchDialog::build(AppContainer &container)
{
    return new SwitchDialogCard(container);
}

QCoro::Task<> showModeSwitchDialog(QWidget *context, AppContainer &container)
{
    DialogOptions options;
    options.barrierDismissible = false;
    options.name = QStringLiteral("ModeSwitchDialog");
    QCoro::Task<RouteResult> showing = showAppDialog(context, ModeSwitchDialog::build(container), options);
    co_await std::move(showing);
}

void showSignInAfterSwitch(AppContainer &container, std::optional<QString> email)
{
    if (Navigator *root = rootNavigatorKey.currentState())
        root->pushAndRemoveAll(new AuthScreen(container, email.value_or(QString()), false));
}

ModeSwitchBanner::ModeSwitchBanner(AppContainer &container, int spaceAbove, QWidget *parent)
    : QFrame(parent)
    , m_container(container)
    , m_directive(container.read(modeDirectiveProvider))
    , m_mode(container.read(activeDataModeProvider))
{
    setObjectName(QStringLiteral("ModeSwitchBanner"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, spaceAbove, 0, 0);
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("modeSwitchPanel"));
    m_panel->setStyleSheet(
        QStringLiteral("#modeSwitchPanel { background: %1; border: 1px solid %2; border-radius: 14px; }")
            .arg(AppTheme::blend(AppTheme::white, AppTheme::brandBlue, 0.08).name(), AppTheme::brandBlue.name()));
    auto *row = new QHBoxLayout(m_panel);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    row->addWidget(
        new IconView(QStringLiteral("cloud_sync_rounded"), 28, AppTheme::brandBlue, m_panel), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(makeLabel(QStringLiteral("Your lab can now use Online Mode"),
        AppTextStyles::body().withWeight(QFont::DemiBold), m_panel, true));
    column->addWidget(
        makeLabel(QStringLiteral("Quorvel has set your lab up for Online Mode. Switch when you are ready — "
                                 "your data is uploaded and checked first, and nothing is lost if "
                                 "anything goes wrong."),
            AppTextStyles::caption(), m_panel, true));
    column->addSpacing(8);
    auto *go = new AppButton(QStringLiteral("Switch to Online"), AppButton::Variant::Filled, QString(), m_panel);
    go->setObjectName(QStringLiteral("Switch to Online"));
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(go);
    buttonRow->addStretch(1);
    column->addLayout(buttonRow);
    row->addLayout(column, 1);
    outer->addWidget(m_panel);
    AppContainer *c = &m_container;
    connect(go, &QAbstractButton::clicked, this,
        [this, c] { fireAndForget(showModeSwitchDialog(this, *c), QStringLiteral("showModeSwitchDialog")); });
    connect(m_directive.get(), &ModeDirectiveNotifier::changed, this, [this] { refresh(); });
    connect(m_mode.get(), &DataModeNotifier::changed, this, [this] { refresh(); });
    refresh();
}

void ModeSwitchBanner::refresh()
{
    const auto &directive = m_directive->state();
    setVisible(m_mode->mode() == DataMode::offline && directive && directive->mode == DirectedMode::online);
}

} // namespace quorvel
