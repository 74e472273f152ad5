#pragma once

#include "core/widgets/registry_flows.h"

// The behaviour both registry screens of people share over their own list controller.

#include "core/async/shared_task.h"
#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "core/utils/errors.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/lab_name_source.h"
#include "features/staff/presentation/staff_screen.h"

#include <QPointer>

#include <memory>

namespace quorvel {

// `Traits` names Controller, Record and Failure, provider(), texts(), cells(record),
// showDetails(context, record), showForm(container, context, optional record) and
// remove(controller, id).
template<typename Traits>
class StaffRegistryScreen : public StaffScreen
{
public:
    using Controller = typename Traits::Controller;
    using Record = typename Traits::Record;

    explicit StaffRegistryScreen(AppContainer &container, QWidget *parent = nullptr)
        : StaffScreen(Traits::texts(), container.read(labNameSourceProvider), parent)
        , m_container(container)
        , m_texts(Traits::texts())
    {
        // The list lives while this screen watches it; a rebuilt one (another session) is followed.
        m_watch = std::make_unique<ProviderWatch<Controller>>(
            container, Traits::provider(), [this] { attachController(); });
        attachController();
    }

    ~StaffRegistryScreen() override { disconnect(m_controllerConnection); }

    std::shared_ptr<Controller> controller() const { return m_controller; }

    QCoro::Task<> handleAdd()
    {
        return showMessageWhenSaved(this, Traits::showForm(m_container, this, std::nullopt), m_texts.added);
    }

    QCoro::Task<> handleEdit(Record record)
    {
        return showMessageWhenSaved(
            this, Traits::showForm(m_container, this, std::move(record)), QStringLiteral("Changes saved."));
    }

    QCoro::Task<> handleDelete(Record record)
    {
        // The controller is held for the call: the screen may go while the delete runs.
        return confirmAndDelete<typename Traits::Failure>(this,
            {m_texts.deleteTitle, m_texts.deleteQuestion, m_texts.deleted, m_texts.deleteFailed},
            [controller = m_controller, id = record.id] { return Traits::remove(*controller, id); });
    }

protected:
    void addRequested() override { fireAndForget(handleAdd(), objectName() + QStringLiteral(": add")); }

    void rowAction(int index, StaffRegistryTable::Action action) override
    {
        // A copy: the action may change the list (a delete) while it runs.
        const Record record = m_records.value(index);
        switch (action) {
        case StaffRegistryTable::viewAction:
            Traits::showDetails(this, record);
            break;
        case StaffRegistryTable::editAction:
            fireAndForget(handleEdit(record), objectName() + QStringLiteral(": edit"));
            break;
        case StaffRegistryTable::deleteAction:
            fireAndForget(handleDelete(record), objectName() + QStringLiteral(": delete"));
            break;
        }
    }

private:
    void attachController()
    {
        disconnect(m_controllerConnection);
        m_controller = m_watch->get();
        m_controllerConnection = connect(m_controller.get(), &StateNotifier::changed, this, [this] { refresh(); });
        refresh();
    }

    void refresh()
    {
        const auto &state = m_controller->state();
        if (state.hasError()) {
            showError(failureMessageOr<typename Traits::Failure>(state.error(), m_texts.loadFailed),
                [this] { m_container.invalidate(Traits::provider()); });
            return;
        }
        if (!state.hasValue()) {
            showLoading();
            return;
        }
        m_records = state.value();
        QList<QStringList> rows;
        for (const Record &record : m_records)
            rows.append(Traits::cells(record));
        showRows(std::move(rows));
    }

    AppContainer &m_container;
    const StaffScreenTexts m_texts;
    std::unique_ptr<ProviderWatch<Controller>> m_watch;
    std::shared_ptr<Controller> m_controller;
    QMetaObject::Connection m_controllerConnection;
    QList<Record> m_records;
};

} // namespace quorvel
