#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "features/admin/data/admin_remote_data_source.h"
#include "features/admin/domain/admin_repository.h"

namespace quorvel {

// Watches the signed-in user: another account gets another data source.
extern const Provider<AdminRemoteDataSource> adminRemoteDataSourceProvider;
extern const Provider<AdminRepository> adminRepositoryProvider;

// Whether the signed-in user is an operator: false at once in offline mode (nobody is an operator
// there, and nothing is asked); online, the answer of `is_admin`. Only a current answer of true
// counts: while loading or after a failure the dashboard shows the lab dashboard.
//
// Built afresh for each dashboard that watches it and dropped when none does; rebuilt when the
// data mode or the signed-in user changes.
class IsAdminNotifier : public AsyncState<bool>
{
public:
    explicit IsAdminNotifier(AppContainer &container);

    // True only for a current answer of true.
    bool isAdmin() const { return state().state() == AsyncValue<bool>::State::Data && state().value(); }

    void reload();
    void setOffline() { setState(AsyncValue<bool>::data(false)); }

private:
    AppContainer &m_container;
};

extern const Provider<IsAdminNotifier> isAdminProvider;

// Every registered lab, for the console. Lives for the whole run (a console shown again starts
// with the list it had); Refresh, "Try again" and a successful SMS change invalidate it, and the
// next read fetches the list again. Rebuilt for another signed-in user.
class AdminLabsNotifier : public AsyncState<QList<AdminLabSummary>>
{
public:
    explicit AdminLabsNotifier(std::shared_ptr<AdminRepository> repository);

private:
    std::shared_ptr<AdminRepository> m_repository;
};

extern const Provider<AdminLabsNotifier> adminLabsProvider;

} // namespace quorvel
