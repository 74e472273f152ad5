#include "features/auth/presentation/offline_setup_unavailable_screen.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/text_label.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

OfflineSetupUnavailableScreen::OfflineSetupUnavailableScreen(QWidget *parent)
    : QWidget(parent)
    , m_appBar(new AppBar(QStringLiteral("Offline Mode"), this))
{
    setObjectName(QStringLiteral("offlineSetupUnavailable"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addStretch(1);
    QLabel *text = makeLabel(
        QStringLiteral("Offline set-up is not available in this build."), AppTextStyles::subtitle(), this, true);
    text->setAlignment(Qt::AlignHCenter);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(24, 0, 24, 0);
    body->addWidget(text);
    column->addLayout(body);
    column->addStretch(2);
}

} // namespace quorvel
