#pragma once

#include "core/di/app_container.h"
#include "features/dashboard/presentation/dashboard_section.h"
#include "features/dashboard/presentation/home_figures_notifier.h"
#include "features/lab_profile/domain/lab_profile.h"

#include <QDateTime>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace quorvel {

class LabProfileState;

class Clock;
class SummaryCard;
class SummaryCardsRow;

// A vertical scroll view with no scrollbars.
class ScrollbarFreeScrollView : public QScrollArea
{
    Q_OBJECT
public:
    explicit ScrollbarFreeScrollView(QWidget *child, QWidget *parent = nullptr);
};

class ErrorBlock : public QWidget
{
    Q_OBJECT
public:
    ErrorBlock(const QString &message, std::function<void()> onRetry, QWidget *parent = nullptr);
    QString message() const { return m_message; }

private:
    QString m_message;
};

class DashboardHeader : public QWidget
{
    Q_OBJECT
public:
    DashboardHeader(const QString &ownerName, const QString &labName, const QDateTime &now, QWidget *parent = nullptr);
    // "Good morning" before 12, "Good afternoon" from 12 to 16, "Good evening" from 17.
    static QString greeting(const QTime &localTime);
    static QString greetingLine(const QString &greeting, const QString &ownerName);
    QString greetingText() const { return m_greetingLine; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_greetingLine;
    class LabBrandRow *m_brand;
};

class QuickActionButton : public QWidget
{
    Q_OBJECT
public:
    QuickActionButton(
        const QString &icon, const QString &label, std::function<void()> onTap, QWidget *parent = nullptr);
    QString label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_label;
    std::function<void()> m_onTap;
};

// Three quick actions in a row that wraps, 12 apart.
class QuickActionsRow : public QWidget
{
    Q_OBJECT
public:
    explicit QuickActionsRow(SectionCallback onSelect, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QList<QuickActionButton *> buttons() const { return m_buttons; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int arrange(int width, bool apply) const;
    QList<QuickActionButton *> m_buttons;
};

class DashboardHomeBody : public QWidget
{
    Q_OBJECT
public:
    DashboardHomeBody(
        AppContainer &container, const LabProfile &profile, SectionCallback onSelect, QWidget *parent = nullptr);
    SummaryCardsRow *cardsRow() const { return m_cards; }
    HomeFigures figures() const { return m_figures; }
    // Shows the figures as they stand (all "0" while they load or after a failure).
    void refreshFigures();

private:
    AppContainer &m_container;
    SummaryCardsRow *m_cards = nullptr;
    QList<SummaryCard *> m_cardList;
    HomeFigures m_figures;
};

// The home section: follows the lab profile's state.
class DashboardHomeContent : public QWidget
{
    Q_OBJECT
public:
    static const QString kMissingLabName;

    DashboardHomeContent(AppContainer &container, SectionCallback onSelect, QWidget *parent = nullptr);
    DashboardHomeBody *body() const { return m_body; }

private:
    void rebuild();

    AppContainer &m_container;
    SectionCallback m_onSelect;
    QVBoxLayout *m_layout;
    QWidget *m_current = nullptr;
    DashboardHomeBody *m_body = nullptr;
    std::unique_ptr<ProviderWatch<LabProfileState>> m_profile;
    std::unique_ptr<ProviderWatch<HomeFiguresNotifier>> m_figures;
    QMetaObject::Connection m_profileConnection;
};

} // namespace quorvel
