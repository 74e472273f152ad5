#include "features/dashboard/presentation/lab_profile_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/config/supabase_bootstrap.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/widgets/lab_name_source.h"
#include "features/dashboard/data/lab_profile_remote_data_source.h"

namespace quorvel {

const Provider<LabProfileRemoteSource> labProfileRemoteDataSourceProvider(
    "labProfileRemoteDataSourceProvider", [](AppContainer &c) -> std::shared_ptr<LabProfileRemoteSource> {
        return std::make_shared<LabProfileRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<LabProfileLocalDataSource> labProfileLocalDataSourceProvider(
    "labProfileLocalDataSourceProvider", [](AppContainer &c) {
        return std::make_shared<LabProfileLocalDataSource>(requireOfflineOwnerId(c), c.read(localDatabaseProvider),
                                                           c.read(localFileStorageProvider));
    });

const Provider<LabProfileRepository> labProfileRepositoryProvider(
    "labProfileRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<LabProfileRepository> {
        const DataMode mode = watchDataMode(c);
        const bool offline = mode == DataMode::offline;
        StartupDiagnostics::log(QStringLiteral("labProfileRepositoryProvider: mode=") + dataModeLogText(mode)
                                + QStringLiteral(" => ")
                                + (offline ? QStringLiteral("LOCAL (SQLite)") : QStringLiteral("REMOTE (Supabase)")));
        if (offline)
            return std::make_shared<LabProfileLocalRepositoryImpl>(c.read(labProfileLocalDataSourceProvider));
        return std::make_shared<LabProfileRepositoryImpl>(c.read(labProfileRemoteDataSourceProvider));
    });

const Provider<GetCurrentLabProfileUseCase> getCurrentLabProfileUseCaseProvider(
    "getCurrentLabProfileUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<GetCurrentLabProfileUseCase>(c.read(labProfileRepositoryProvider)); });

LabProfileState::LabProfileState(AppContainer &container, std::shared_ptr<GetCurrentLabProfileUseCase> useCase)
    : m_container(container)
    , m_useCase(std::move(useCase))
{
    reload();
}

void LabProfileState::reload()
{
    m_value = m_value.toLoading();
    Q_EMIT changed();
    load();
}

QCoro::Task<> LabProfileState::load()
{
    // Only the newest load may set the value; an older one that ends later is dropped.
    const int generation = ++m_generation;
    QPointer<LabProfileState> self(this);
    try {
        if (!m_useCase)
            m_useCase = m_container.read(getCurrentLabProfileUseCaseProvider);
    } catch (...) {
        m_value = m_value.toError(std::make_exception_ptr(LabProfileFailure(lab_profile::kLoadFailed)));
        Q_EMIT changed();
        co_return;
    }
    std::shared_ptr<GetCurrentLabProfileUseCase> useCase = m_useCase;
    try {
        LabProfile profile = co_await (*useCase)();
        if (!self || generation != self->m_generation)
            co_return;
        self->m_value = AsyncValue<LabProfile>::data(std::move(profile));
    } catch (...) {
        if (!self || generation != self->m_generation)
            co_return;
        self->m_value = self->m_value.toError(std::current_exception());
    }
    Q_EMIT self->changed();
}

const Provider<LabProfileState> labProfileProvider("labProfileProvider", [](AppContainer &c) {
    // Depends on the mode even when the repository cannot be built yet.
    watchDataMode(c);
    std::shared_ptr<GetCurrentLabProfileUseCase> useCase;
    try {
        useCase = c.read(getCurrentLabProfileUseCaseProvider);
    } catch (...) {
        // No repository yet (no backend client, no owner): the state shows the error and
        // tries again at its next load.
    }
    return std::make_shared<LabProfileState>(c, useCase);
});

namespace {

// The lab name of the page headers, read from the current lab profile.
class LabProfileNameSource final : public LabNameSource
{
public:
    explicit LabProfileNameSource(AppContainer &container) : m_container(container)
    {
        connect(&container, &AppContainer::invalidated, this, [this](const ProviderBase *p) {
            if (p == &labProfileProvider)
                attach();
        });
        attach();
    }

    std::optional<QString> labName() const override
    {
        if (!m_state)
            return std::nullopt;
        const LabProfile *profile = m_state->value().valueOrNull();
        if (!profile || profile->labName.isEmpty())
            return std::nullopt;
        return profile->labName;
    }

private:
    void attach()
    {
        if (m_state)
            disconnect(m_state.get(), nullptr, this, nullptr);
        try {
            m_state = m_container.read(labProfileProvider);
        } catch (...) {
            m_state.reset();
        }
        if (m_state)
            connect(m_state.get(), &LabProfileState::changed, this, &LabNameSource::changed);
        Q_EMIT changed();
    }

    AppContainer &m_container;
    std::shared_ptr<LabProfileState> m_state;
};

} // namespace

void installLabProfileNameSource(AppContainer &container)
{
    container.overrideWith(labNameSourceProvider, [](AppContainer &c) -> std::shared_ptr<LabNameSource> {
        return std::make_shared<LabProfileNameSource>(c);
    });
}

} // namespace quorvel
