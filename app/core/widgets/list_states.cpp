#include "core/widgets/list_states.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/app_button.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"

#include <QBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

void placeErrorState(
    ErrorState *&panel, QBoxLayout *layout, int index, const QString &message, std::function<void()> onRetry)
{
    if (panel && panel->message() == message)
        return;
    if (panel) {
        panel->hide();
        panel->deleteLater();
    }
    panel = new ErrorState(message, std::move(onRetry), layout->parentWidget());
    layout->insertWidget(index, panel);
}

ErrorState::ErrorState(const QString &message, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent)
    , m_message(message)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->setSpacing(0);
    layout->addWidget(
        new IconView(QStringLiteral("error_outline_rounded"), 28, AppTheme::dangerRed, this), 0, Qt::AlignLeft);
    layout->addSpacing(10);
    layout->addWidget(makeLabel(message, AppTextStyles::body(), this, true));
    layout->addSpacing(12);
    m_retry
        = new AppButton(QStringLiteral("Try again"), AppButton::Variant::Text, QStringLiteral("refresh_rounded"), this);
    layout->addWidget(m_retry, 0, Qt::AlignLeft);
    layout->addStretch(1);
    connect(m_retry, &QAbstractButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry)
            onRetry();
    });
}

EmptyStatePanel::EmptyStatePanel(const QString &icon, const QString &heading, const QString &line,
    const QString &actionLabel, std::function<void()> onAction, QWidget *parent)
    : BorderedPanel(parent)
{
    QVBoxLayout *layout = addText(icon, heading, line);
    if (!actionLabel.isEmpty()) {
        layout->addSpacing(20);
        auto *button = new PrimaryButton(actionLabel, std::move(onAction), this);
        button->setFixedWidth(200);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        m_action = button;
    }
}

EmptyStatePanel::EmptyStatePanel(
    const QString &icon, const QString &heading, const QString &line, OutlinedAction action, QWidget *parent)
    : BorderedPanel(parent)
{
    QVBoxLayout *layout = addText(icon, heading, line);
    layout->addSpacing(20);
    auto *button = new AppButton(action.label, AppButton::Variant::Outlined, action.icon, this);
    connect(button, &QAbstractButton::clicked, this, [onPressed = std::move(action.onPressed)] {
        if (onPressed)
            onPressed();
    });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    m_action = button;
}

QVBoxLayout *EmptyStatePanel::addText(const QString &icon, const QString &heading, const QString &line)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 40, 24, 40);
    layout->setSpacing(0);
    layout->addWidget(
        new IconTile(icon, 28, AppTheme::brandBlue, AppTheme::blueTint, 56, 14, this), 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    QLabel *title = makeLabel(heading, AppTextStyles::heading().withSize(18), this, true);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addSpacing(6);
    QLabel *text = makeLabel(line, AppTextStyles::body().withColor(AppTheme::muted), this, true);
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(text);
    return layout;
}

NoResultsPanel::NoResultsPanel(const QString &text, QWidget *parent)
    : BorderedPanel(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 40, 24, 40);
    layout->setSpacing(0);
    layout->addWidget(
        new IconView(QStringLiteral("search_off_rounded"), 40, AppTheme::faint, this), 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    m_label = makeLabel(text, AppTextStyles::body().withColor(AppTheme::muted), this, true);
    m_label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_label);
}

QString NoResultsPanel::text() const
{
    return m_label->text();
}

void NoResultsPanel::setText(const QString &text)
{
    m_label->setText(text);
}

QString NoSearchResults::textFor(const QString &query)
{
    return QStringLiteral("No matches for \"") + query + QLatin1Char('"');
}

NoSearchResults::NoSearchResults(const QString &query, QWidget *parent)
    : NoResultsPanel(textFor(query), parent)
{ }

// ---- ListStates ----------------------------------------------------------------------------------

ListStates::ListStates(QBoxLayout *layout, int index, QObject *parent)
    : QObject(parent)
    , m_layout(layout)
    , m_index(index)
    , m_makeLoading([] { return new CenteredProgress; })
{ }

void ListStates::setListWidgets(QList<QWidget *> widgets)
{
    m_listWidgets = {widgets.begin(), widgets.end()};
}

void ListStates::setFilterWidgets(QList<QWidget *> widgets)
{
    m_filterWidgets = {widgets.begin(), widgets.end()};
}

void ListStates::setLoadingPanel(std::function<QWidget *()> make)
{
    m_makeLoading = std::move(make);
}

void ListStates::showLoading()
{
    place(State::loading, true, m_makeLoading);
}

void ListStates::showSearching()
{
    place(State::searching, true, m_makeLoading);
}

void ListStates::showError(const QString &message, std::function<void()> onRetry)
{
    const ErrorState *current = panelAs<ErrorState>();
    place(State::error, current && current->message() == message,
        [&] { return new ErrorState(message, std::move(onRetry)); });
}

void ListStates::showEmpty(const std::function<QWidget *()> &make)
{
    place(State::empty, true, make);
}

void ListStates::showNoResults(const QString &text)
{
    NoResultsPanel *current = m_ownNoResults ? nullptr : panelAs<NoResultsPanel>();
    if (current)
        current->setText(text);
    place(State::noResults, current != nullptr, [&] { return new NoResultsPanel(text); });
    m_ownNoResults = false;
}

void ListStates::showNoResults(const std::function<QWidget *()> &make)
{
    place(State::noResults, m_ownNoResults, make);
    m_ownNoResults = true;
}

void ListStates::showList()
{
    place(State::list, true, {});
}

void ListStates::place(State state, bool keep, const std::function<QWidget *()> &make)
{
    const bool listed = state == State::list;
    for (const QPointer<QWidget> &widget : std::as_const(m_filterWidgets)) {
        if (widget)
            widget->setVisible(listed || state == State::noResults || state == State::searching);
    }
    for (const QPointer<QWidget> &widget : std::as_const(m_listWidgets)) {
        if (widget)
            widget->setVisible(listed);
    }
    if (m_started && m_state == state && keep && (m_panel || !make))
        return;
    m_started = true;
    m_state = state;
    if (QWidget *old = m_panel) {
        m_layout->removeWidget(old);
        old->hide();
        old->deleteLater();
        m_panel = nullptr;
    }
    if (!make)
        return;
    QWidget *panel = make();
    m_layout->insertWidget(m_index, panel);
    panel->show();
    m_panel = panel;
}

} // namespace quorvel
