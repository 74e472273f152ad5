#pragma once

#include "core/di/app_container.h"
#include "core/di/async_value.h"
#include "features/dashboard/data/lab_profile_local_data_source.h"
#include "features/dashboard/domain/lab_profile_repository.h"

#include <QObject>
#include <QPointer>

namespace quorvel {

extern const Provider<LabProfileRemoteSource> labProfileRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<LabProfileLocalDataSource> labProfileLocalDataSourceProvider;
// Follows the data mode; logs which store it uses each time it is built.
extern const Provider<LabProfileRepository> labProfileRepositoryProvider;
extern const Provider<GetCurrentLabProfileUseCase> getCurrentLabProfileUseCaseProvider;

// The current lab profile as a loading/data/error value. Built (and loaded) when first read,
// rebuilt when the data mode, the owner or the client changes; `reload` loads it again (after a
// save, or "Try again").
class LabProfileState : public QObject
{
    Q_OBJECT
public:
    // `useCase` may be null when it could not be built yet (no backend client, no owner): each
    // load then tries to obtain it from the container again.
    LabProfileState(AppContainer &container, std::shared_ptr<GetCurrentLabProfileUseCase> useCase);

    const AsyncValue<LabProfile> &value() const { return m_value; }
    void reload();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> load();

    AppContainer &m_container;
    std::shared_ptr<GetCurrentLabProfileUseCase> m_useCase;
    AsyncValue<LabProfile> m_value = AsyncValue<LabProfile>::loading();
    int m_generation = 0;
};

extern const Provider<LabProfileState> labProfileProvider;

// Points the page headers' lab name at the lab profile.
void installLabProfileNameSource(AppContainer &container);

} // namespace quorvel
