#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "features/lab_profile/data/lab_profile_local_data_source.h"
#include "features/lab_profile/domain/lab_profile_repository.h"
#include "features/lab_profile/domain/lab_profile_seeding.h"

namespace quorvel {

extern const Provider<LabProfileRemoteSource> labProfileRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<LabProfileLocalDataSource> labProfileLocalDataSourceProvider;
// Follows the data mode; logs which store it uses each time it is built.
extern const Provider<LabProfileRepository> labProfileRepositoryProvider;
extern const Provider<GetCurrentLabProfileUseCase> getCurrentLabProfileUseCaseProvider;
// What the offline set-up reads of the account's profile and writes as this PC's; read it after
// the sign-in (it follows the signed-in user's client).
extern const Provider<LabProfileSeeding> labProfileSeedingProvider;

// The current lab profile as a loading/data/error value. Built (and loaded) when a screen first
// watches it and dropped when the last one goes; rebuilt when the data mode, the owner, the
// signed-in user or the client changes; `reload` loads it again (after a save, or "Try again").
class LabProfileState : public AsyncState<LabProfile>
{
public:
    // `useCase` may be null when it could not be built yet (no backend client, no owner): each
    // load then tries to obtain it from the container again.
    LabProfileState(AppContainer &container, std::shared_ptr<GetCurrentLabProfileUseCase> useCase);

    const AsyncValue<LabProfile> &value() const { return state(); }
    void reload();

private:
    AppContainer &m_container;
    std::shared_ptr<GetCurrentLabProfileUseCase> m_useCase;
};

extern const Provider<LabProfileState> labProfileProvider;

// The lab profile for a document that names the lab: waits while the profile loads (holding it,
// so that it is not dropped for want of a screen), loads it again when its last load failed, and
// fails with the load's LabProfileFailure when it cannot be had. A profile that loaded before a
// failed reload still answers.
QCoro::Task<LabProfile> awaitLabProfile(AppContainer &container);

// Points the page headers' lab name at the lab profile.
void installLabProfileNameSource(AppContainer &container);

} // namespace quorvel
