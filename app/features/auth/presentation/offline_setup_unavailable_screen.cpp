#include "features/auth/presentation/offline_setup_unavailable_screen.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/navigator.h"
#include "core/widgets/text_label.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvel {

OfflineSetupUnavailableScreen::OfflineSetupUnavailableScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("offlineSetupUnavailable"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 24);
    auto *back = new AppButton(QStringLiteral("Back"), AppButton::Variant::Text, QStringLiteral("arrow_back"), this);
    back->setObjectName(QStringLiteral("back"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (Navigator *navigator = Navigator::of(this))
            navigator->popRoute(this);
    });
    column->addWidget(back, 0, Qt::AlignLeft);
    column->addStretch(1);
    QLabel *text = makeLabel(
        QStringLiteral("Offline set-up is not available in this build."), AppTextStyles::subtitle(), this, true);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    column->addStretch(2);
}

} // namespace quorvel
