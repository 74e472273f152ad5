#pragma once

#include "core/di/app_container.h"

#include <QWidget>

class QBoxLayout;
class QLabel;
class QScrollArea;

namespace quorvel {

class AppButton;
class AppLogo;

// After a new lab's account is created: online (sign in with it) or offline (set this PC up).
class ChooseModeScreen : public QWidget
{
    Q_OBJECT
public:
    ChooseModeScreen(AppContainer &container, QString email, bool needsEmailVerification, QWidget *parent = nullptr);

    void chooseOnline();
    void chooseOffline();

    QString email() const { return m_email; }
    bool needsEmailVerification() const { return m_needsEmailVerification; }
    bool cardsSideBySide() const { return m_sideBySide; }
    QWidget *onlineCard() const { return m_onlineCard; }
    QWidget *offlineCard() const { return m_offlineCard; }
    QWidget *emailNotice() const { return m_notice; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyWidth(int width);

    AppContainer &m_container;
    QString m_email;
    bool m_needsEmailVerification;
    QScrollArea *m_scroll;
    QWidget *m_column;
    QBoxLayout *m_columnLayout;
    AppLogo *m_logo = nullptr;
    QWidget *m_titleHolder;
    QLabel *m_title;
    QWidget *m_notice = nullptr;
    QBoxLayout *m_cards;
    QWidget *m_onlineCard;
    QWidget *m_offlineCard;
    bool m_sideBySide = false;
    bool m_compact = false;
};

} // namespace quorvel
