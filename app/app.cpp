#include "app.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/navigator.h"
#include "core/widgets/quorvel_scroll_behavior.h"
#include "core/widgets/text_label.h"
#include "core/widgets/tooltips.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace quorvel {

QuorvelApp::QuorvelApp(QWidget *parent)
    : QuorvelApp(HomeFactory(), parent)
{ }

QuorvelApp::QuorvelApp(HomeFactory home, QWidget *parent)
    : QMainWindow(parent)
    , m_navigator(new Navigator(this))
{
    applyApplicationSettings();
    setWindowTitle(QStringLiteral("Quorvel"));
    resize(1280, 720);
    setMinimumWidth(kMinimumWidth);
    setCentralWidget(m_navigator);
    rootNavigatorKey.attach(m_navigator);
    m_navigator->push(home ? home() : placeholderHome(), RouteOptions {RouteKind::Page, Transition::none()});
}

void QuorvelApp::applyApplicationSettings()
{
    AppTheme::light().apply();
    // English (United States) is the only locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    static QuorvelScrollBehavior *scrollBehavior = [] {
        auto *behavior = new QuorvelScrollBehavior(qApp);
        behavior->install();
        return behavior;
    }();
    static Tooltips *tooltips = [] {
        auto *t = new Tooltips(qApp);
        t->install();
        return t;
    }();
    Q_UNUSED(scrollBehavior);
    Q_UNUSED(tooltips);
}

QWidget *QuorvelApp::placeholderHome()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("placeholderHome"));
    auto *column = new QVBoxLayout(page);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new AppLogo(72, page), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    QLabel *name = makeLabel(QStringLiteral("Quorvel"), AppTextStyles::brandTitle(), page);
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    column->addSpacing(6);
    QLabel *line = makeLabel(QStringLiteral("Smart Laboratory Management System"), AppTextStyles::subtitle(), page);
    line->setAlignment(Qt::AlignHCenter);
    column->addWidget(line);
    column->addStretch(1);
    return page;
}

} // namespace quorvel
