#include "features/dashboard/presentation/user_settings_screen.h"

#include "core/auth/data_mode.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/page_scroll_area.h"
#include "features/dashboard/presentation/mode_status_cards.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

UserSettingsScreen::UserSettingsScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_mode(container.read(activeDataModeProvider))
{
    setObjectName(QStringLiteral("UserSettingsScreen"));
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new LabPageHeader(
        QStringLiteral("User Settings"), QString(), nullptr, container.read(labNameSourceProvider), page);
    column->addWidget(m_header);
    column->addSpacing(18);
    m_bodyHost = new QWidget(page);
    m_bodyHost->setMaximumWidth(kMaxCardWidth);
    auto *host = new QVBoxLayout(m_bodyHost);
    host->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_bodyHost);
    column->addStretch(1);

    setSectionPage(this, page);

    connect(m_mode.get(), &DataModeNotifier::changed, this, &UserSettingsScreen::rebuild);
    rebuild();
}

void UserSettingsScreen::rebuild()
{
    const bool offline = m_mode->mode() == DataMode::offline;
    m_header->setSubtitle(offline ? QStringLiteral("Your data mode and sync status for this PC.")
                                  : QStringLiteral("Your cloud account details."));
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    if (offline)
        m_body = new OfflineModeStatusCard(m_container, m_bodyHost);
    else
        m_body = new OnlineAccountSection(m_container, m_bodyHost);
    m_bodyHost->layout()->addWidget(m_body);
}

} // namespace quorvel
