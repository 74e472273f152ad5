#pragma once

// The list controller and the providers both registries of people (doctors, technicians) share.

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/local_database.h"
#include "core/database/local_file_storage.h"
#include "core/di/lab_changes.h"
#include "core/di/list_controller.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/staff/domain/staff_registry.h"

#include <QPointer>

#include <algorithm>

namespace quorvel {

// A registry's list, shared by its screen, its form dialogs and its pickers. The first load keeps
// the store's order; an add or an update sorts by the lower-cased name (character codes), a delete
// keeps the order. Each change applies to the list as it stands when the change completes and
// then starts its audit entry without waiting; a failed change leaves list and log alone and
// fails with the registry's failure.
//
// `Registry` names Record, FormData and Failure, the four use-case providers (getUseCase(),
// addUseCase(), updateUseCase(), deleteUseCase()), failures() and word(): the record type of the
// audit log ("doctor"), which also makes its action ids and descriptions.
template<typename Registry>
class StaffListController : public ListController<typename Registry::Record>
{
public:
    using Record = typename Registry::Record;
    using FormData = typename Registry::FormData;
    using Failure = typename Registry::Failure;

    using ListController<Record>::ListController;

    void reload() { this->template loadWith<Failure>(Registry::getUseCase(), Registry::failures().load); }

protected:
    QCoro::Task<Record> add(FormData data)
    {
        QPointer<StaffListController> self(this);
        auto useCase = this->template readOrFail<Failure>(Registry::addUseCase(), Registry::failures().add);
        QCoro::Task<Record> adding = (*useCase)(std::move(data));
        const Record stored = co_await std::move(adding);
        if (self) {
            self->edit([&](QList<Record> &list) {
                list.append(stored);
                sortByName(list);
            });
            self->record(
                QStringLiteral("created"), stored.id, QStringLiteral("Added %1 %2").arg(Registry::word(), stored.name));
        }
        co_return stored;
    }

    QCoro::Task<> update(QString id, FormData data)
    {
        QPointer<StaffListController> self(this);
        auto useCase = this->template readOrFail<Failure>(Registry::updateUseCase(), Registry::failures().update);
        QCoro::Task<Record> updating = (*useCase)(id, std::move(data));
        const Record stored = co_await std::move(updating);
        if (!self)
            co_return;
        self->edit([&](QList<Record> &list) {
            std::replace_if(
                list.begin(), list.end(), [&](const Record &item) { return item.id == id; }, stored);
            sortByName(list);
        });
        self->record(
            QStringLiteral("updated"), stored.id, QStringLiteral("Updated %1 %2").arg(Registry::word(), stored.name));
        // The lists that show the name read it afresh.
        labChanged(self->m_container, LabChange::staff);
    }

    QCoro::Task<> remove(QString id)
    {
        QPointer<StaffListController> self(this);
        // The name is taken before the wait, for the audit entry.
        const QList<Record> before = this->currentList();
        const auto found
            = std::find_if(before.begin(), before.end(), [&](const Record &item) { return item.id == id; });
        const QString description = found != before.end()
            ? QStringLiteral("Deleted %1 %2").arg(Registry::word(), found->name)
            : QStringLiteral("Deleted a %1").arg(Registry::word());
        auto useCase = this->template readOrFail<Failure>(Registry::deleteUseCase(), Registry::failures().remove);
        QCoro::Task<> deleting = (*useCase)(id);
        co_await std::move(deleting);
        if (!self)
            co_return;
        self->edit([&](QList<Record> &list) { list.removeIf([&](const Record &item) { return item.id == id; }); });
        self->record(QStringLiteral("deleted"), id, description);
        labChanged(self->m_container, LabChange::staff);
    }

private:
    static void sortByName(QList<Record> &list)
    {
        std::stable_sort(list.begin(), list.end(),
            [](const Record &a, const Record &b) { return a.name.toLower() < b.name.toLower(); });
    }

    void record(const QString &verb, const QString &id, const QString &description)
    {
        recordAudit(this->m_container,
            AuditAction {Registry::word() + QLatin1Char('.') + verb, Registry::word(), description, id, std::nullopt,
                std::nullopt});
    }
};

namespace staff_providers {

// The factories of a registry's providers, so that both registries build theirs alike.

// Over the offline owner's rows; building fails while no owner is set.
template<typename Source>
typename Provider<Source>::Factory localSource()
{
    return [](AppContainer &c) {
        return std::make_shared<Source>(
            requireOfflineOwnerId(c), c.read(localDatabaseProvider), c.read(localFileStorageProvider));
    };
}

// Over the backend client; rebuilt when the signed-in user changes.
template<typename Source>
typename Provider<Source>::Factory remoteSource()
{
    return [](AppContainer &c) {
        watchSignedInUser(c);
        return std::make_shared<Source>(c.read(supabaseClientProvider));
    };
}

// The implementation of the current data mode, rebuilt when the mode changes.
template<typename Repository, typename Local, typename Remote, typename LocalSource, typename RemoteSource>
typename Provider<Repository>::Factory repository(
    const Provider<LocalSource> &local, const Provider<RemoteSource> &remote)
{
    return [&local, &remote](AppContainer &c) -> std::shared_ptr<Repository> {
        if (watchDataMode(c) == DataMode::offline)
            return std::make_shared<Local>(c.read(local));
        return std::make_shared<Remote>(c.read(remote));
    };
}

template<typename UseCase, typename Repository>
typename Provider<UseCase>::Factory useCase(const Provider<Repository> &repository)
{
    return [&repository](AppContainer &c) { return std::make_shared<UseCase>(c.read(repository)); };
}

// A controller that loads its list when built; rebuilt when the session (mode, owner, signed-in
// user) changes.
template<typename Controller>
typename Provider<Controller>::Factory controller()
{
    return [](AppContainer &c) {
        watchSession(c);
        auto built = std::make_shared<Controller>(c);
        built->reload();
        return built;
    };
}

} // namespace staff_providers

} // namespace quorvel
