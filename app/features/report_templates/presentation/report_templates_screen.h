#pragma once

#include "core/di/app_container.h"
#include "features/report_templates/domain/report_template.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppBar;
class AppButton;
class ReportTemplatesController;

// A small circle of a template's accent colour with a thin grey border.
class AccentSwatch : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSize = 18;

    explicit AccentSwatch(const QColor &color, QWidget *parent = nullptr);
    QColor color() const { return m_color; }
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

// "ACTIVE" on a light-blue pill, in bold brand blue.
class ActiveBadge : public QWidget
{
    Q_OBJECT
public:
    explicit ActiveBadge(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One template: accent swatch, name and badge, what it overrides, and its actions. While its own
// activation or deletion runs it is busy and shows a small spinner in place of the actions.
class TemplateCard : public QWidget
{
    Q_OBJECT
public:
    // `page` is the screen the card's messages belong to.
    TemplateCard(
        AppContainer &container, const ReportTemplate &reportTemplate, QWidget *page, QWidget *parent = nullptr);

    static QString captionFor(const ReportTemplate &reportTemplate);

    const ReportTemplate &reportTemplate() const { return m_template; }
    void setTemplate(const ReportTemplate &reportTemplate);
    bool isBusy() const { return m_busy; }
    QColor borderColor() const;

    QCoro::Task<> handleSetActive();
    QCoro::Task<> handleEdit();
    QCoro::Task<> handleDelete();

    // Null while busy or when the card does not offer the action.
    AppButton *setActiveButton() const { return m_setActive; }
    AppButton *editButton() const { return m_edit; }
    AppButton *deleteButton() const { return m_delete; }
    ActiveBadge *activeBadge() const { return m_badge; }
    AccentSwatch *accentSwatch() const { return m_swatch; }
    QString caption() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void setBusy(bool busy);
    void showMessage(const QString &text, bool success);
    // Awaits the card's own operation, says how it went and ends the busy state.
    QCoro::Task<> finishBusy(QCoro::Task<> operation, QString succeeded, QString fallback);

    AppContainer &m_container;
    ReportTemplate m_template;
    QPointer<QWidget> m_page;
    bool m_busy = false;
    QWidget *m_content = nullptr;
    QLabel *m_caption = nullptr;
    AccentSwatch *m_swatch = nullptr;
    ActiveBadge *m_badge = nullptr;
    AppButton *m_setActive = nullptr;
    AppButton *m_edit = nullptr;
    AppButton *m_delete = nullptr;
};

// The lab's report templates, pushed from the sidebar's settings group. It shows the templates
// controller's list and keeps the controller alive while it is shown.
class ReportTemplatesScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 600;
    static constexpr int kMaxContentWidth = 960;
    static const QString kLoadFailed;

    explicit ReportTemplatesScreen(AppContainer &container, QWidget *parent = nullptr);
    ~ReportTemplatesScreen() override;

    // "Create Template", from the header or the empty panel.
    QCoro::Task<> handleCreate();

    bool isNarrow() const { return m_narrow; }
    AppButton *createButton() const { return m_create; }
    AppBar *appBar() const { return m_appBar; }
    // The cards in list order.
    QList<TemplateCard *> cards() const;
    TemplateCard *cardFor(const QString &id) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow(std::shared_ptr<ReportTemplatesController> controller);
    void showState();
    void showCards(const QList<ReportTemplate> &templates);
    void setListContent(QWidget *content);
    void setNarrow(bool narrow);

    AppContainer &m_container;
    ProviderWatch<ReportTemplatesController> m_watch;
    std::shared_ptr<ReportTemplatesController> m_controller;
    QMetaObject::Connection m_changed;
    AppBar *m_appBar = nullptr;
    AppButton *m_create = nullptr;
    QBoxLayout *m_header = nullptr;
    QVBoxLayout *m_list = nullptr;
    QPointer<QWidget> m_listContent;
    QWidget *m_cardsHost = nullptr;
    QVBoxLayout *m_cardsLayout = nullptr;
    QHash<QString, TemplateCard *> m_cards;
    bool m_narrow = false;
};

} // namespace quorvel
