#pragma once

#include "core/di/app_container.h"
#include "core/widgets/painting.h"
#include "features/full_body/domain/full_body_template.h"

#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppButton;
class EmptyStatePanel;
class ErrorState;
class LineClampedLabel;
class FullBodyTemplatesController;

// One bundle: its name, the count of its tests, the names joined with " + ", and Edit and
// Delete, which give way to a spinner while its deletion runs.
class FullBodyTemplateCard : public BorderedPanel
{
    Q_OBJECT
public:
    FullBodyTemplateCard(FullBodyTemplate bundle, std::function<void()> onEdit, std::function<void()> onDelete,
        QWidget *parent = nullptr);

    // "1 test", "3 tests", "0 tests".
    static QString countText(int count);
    // The names joined with " + ", or "—" without any.
    static QString namesText(const QStringList &names);

    const FullBodyTemplate &bundle() const { return m_bundle; }
    bool isDeleting() const { return m_deleting; }
    void setDeleting(bool deleting);
    QLabel *countLabel() const { return m_count; }
    LineClampedLabel *namesLabel() const { return m_names; }
    AppButton *editButton() const { return m_edit; }
    AppButton *deleteButton() const { return m_delete; }

private:
    FullBodyTemplate m_bundle;
    bool m_deleting = false;
    QLabel *m_count;
    LineClampedLabel *m_names;
    AppButton *m_edit;
    AppButton *m_delete;
    QWidget *m_spinner;
};

// The "Full Body Test" tab of the Tests screen: the lab's bundles as cards, newest first, with
// creating, editing and deleting. The list is the bundles' controller's, held while shown.
class FullBodyTemplatesSection : public QWidget
{
    Q_OBJECT
public:
    enum class Content { loading, error, empty, items };

    explicit FullBodyTemplatesSection(AppContainer &container, QWidget *parent = nullptr);
    ~FullBodyTemplatesSection() override;

    QCoro::Task<> handleCreate();
    QCoro::Task<> handleEdit(FullBodyTemplate bundle);
    QCoro::Task<> handleDelete(FullBodyTemplate bundle);

    Content content() const { return m_content; }
    AppButton *addButton() const { return m_addButton; }
    ErrorState *errorState() const { return m_error; }
    EmptyStatePanel *emptyState() const { return m_empty; }
    QList<FullBodyTemplateCard *> cards() const { return m_cards; }
    std::shared_ptr<FullBodyTemplatesController> controller() const { return m_controller; }

private:
    void attachController();
    void refresh();
    void showContent(Content content);

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<FullBodyTemplatesController>> m_watch;
    std::shared_ptr<FullBodyTemplatesController> m_controller;
    QMetaObject::Connection m_controllerConnection;
    Content m_content = Content::loading;

    AppButton *m_addButton;
    QWidget *m_loading;
    ErrorState *m_error = nullptr;
    EmptyStatePanel *m_empty;
    QWidget *m_cardsHost;
    QVBoxLayout *m_cardsLayout;
    QList<FullBodyTemplateCard *> m_cards;
    QVBoxLayout *m_contentLayout;
};

} // namespace quorvel
