#include "features/dashboard/presentation/dashboard_placeholder.h"

#include "core/theme/app_text_styles.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/text_label.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

DashboardPlaceholder::DashboardPlaceholder(AppContainer &container, QWidget *parent)
    : QWidget(parent)
{
    Q_UNUSED(container);
    setObjectName(QStringLiteral("dashboardScreen"));
    auto *column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(new AppLogo(56, this), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    QLabel *title = makeLabel(QStringLiteral("Dashboard"), AppTextStyles::heading(), this);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addStretch(1);
}

QWidget *createDashboardScreen(AppContainer &container)
{
    return new DashboardPlaceholder(container);
}

} // namespace quorvel
