#include "core/widgets/app_bar.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/text_label.h"

#include <QHBoxLayout>

namespace quorvel {

AppBar::AppBar(const QString &title, QWidget *parent)
    : AppBar(title, nullptr, parent)
{ }

AppBar::AppBar(const QString &title, QAbstractButton *leading, QWidget *parent)
    : QWidget(parent)
    , m_title(new ElidedLabel(title, AppTextStyles::heading().withSize(20).withWeight(700), this))
{
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(kHeight);
    setBackgroundFill(this, AppTheme::white);
    if (!leading) {
        m_back = new AppIconButton(QStringLiteral("arrow_back"), AppTheme::ink, QStringLiteral("Back"), this, 24);
        m_back->setObjectName(QStringLiteral("back"));
        connect(m_back, &QAbstractButton::clicked, this, [this] {
            if (Navigator *navigator = Navigator::of(this))
                navigator->goBack(this);
        });
        leading = m_back;
    }
    leading->setParent(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(m_back ? 8 : 4, 0, 16, 0);
    row->setSpacing(16);
    row->addWidget(leading);
    row->addWidget(m_title, 1);
}

QString AppBar::title() const
{
    return m_title->text();
}

void AppBar::setTitleStyle(const TextStyle &style)
{
    m_title->setStyle(style);
}

void AppBar::showEvent(QShowEvent *event)
{
    if (m_back) {
        const Navigator *navigator = Navigator::of(this);
        const bool canGoBack = navigator && navigator->canGoBack(this);
        m_back->setVisible(canGoBack);
        // Without the arrow the title keeps the bar's usual inset.
        layout()->setContentsMargins(canGoBack ? 8 : 16, 0, 16, 0);
    }
    QWidget::showEvent(event);
}

} // namespace quorvel
