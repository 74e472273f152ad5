#pragma once

#include "core/di/app_container.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QScrollArea;

namespace quorvel {

class AppButton;
class AppLogo;
class LoginForm;
class SignUpForm;

// The two tabs "Login" and "Sign Up" on a light rounded strip; the selected one filled in blue.
class AuthTabBar : public QWidget
{
    Q_OBJECT
public:
    explicit AuthTabBar(QWidget *parent = nullptr);
    int currentIndex() const { return m_index; }
    void setCurrentIndex(int index);
    QRect tabRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    int m_index = 0;
};

// The sign-in screen: the brand header, one card with the Login and Sign Up tabs and, under it,
// either the way back to the mode choice or the way into setting this PC up offline.
class AuthScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCompactBelow = 600;
    static constexpr int kWideFrom = 900;
    static constexpr int kMaxColumnWidth = 460;

    explicit AuthScreen(AppContainer &container, const QString &initialEmail = QString(), bool fromModeChoice = false,
        QWidget *parent = nullptr);

    // 0 Login, 1 Sign Up; the other form is created anew.
    void selectTab(int index);
    int selectedIndex() const { return m_tabs->currentIndex(); }
    AuthTabBar *tabBar() const { return m_tabs; }
    // The form shown now: a LoginForm or a SignUpForm.
    LoginForm *loginForm() const;
    SignUpForm *signUpForm() const;
    AppButton *backButton() const { return m_back; }
    AppButton *offlineSetupLink() const { return m_offlineLink; }
    bool isCompact() const { return m_compact; }
    int logoSize() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyWidth(int width);
    void animateCardHeight(int from);

    AppContainer &m_container;
    QString m_initialEmail;
    QScrollArea *m_scroll;
    QBoxLayout *m_pageLayout;
    QWidget *m_column;
    QBoxLayout *m_columnLayout;
    QWidget *m_logoHolder;
    AppLogo *m_logo = nullptr;
    QLabel *m_title;
    QWidget *m_card;
    QBoxLayout *m_cardLayout;
    AuthTabBar *m_tabs;
    QWidget *m_form = nullptr;
    AppButton *m_back = nullptr;
    AppButton *m_offlineLink = nullptr;
    QPointer<QVariantAnimation> m_heightAnimation;
    bool m_compact = false;
    int m_band = -1;
};

} // namespace quorvel
