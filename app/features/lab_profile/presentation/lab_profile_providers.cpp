#include "features/lab_profile/presentation/lab_profile_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/widgets/lab_name_source.h"
#include "features/lab_profile/data/lab_profile_remote_data_source.h"
#include "features/lab_profile/data/lab_profile_seeding_impl.h"

#include <QPointer>

namespace quorvel {

const Provider<LabProfileRemoteSource> labProfileRemoteDataSourceProvider(
    "labProfileRemoteDataSourceProvider", [](AppContainer &c) -> std::shared_ptr<LabProfileRemoteSource> {
        watchSignedInUser(c);
        return std::make_shared<LabProfileRemoteDataSource>(c.read(supabaseClientProvider));
    });

const Provider<LabProfileLocalDataSource> labProfileLocalDataSourceProvider(
    "labProfileLocalDataSourceProvider", [](AppContainer &c) {
        return std::make_shared<LabProfileLocalDataSource>(
            requireOfflineOwnerId(c), c.read(localDatabaseProvider), c.read(localFileStorageProvider));
    });

const Provider<LabProfileSeeding> labProfileSeedingProvider(
    "labProfileSeedingProvider", [](AppContainer &c) -> std::shared_ptr<LabProfileSeeding> {
        return std::make_shared<LabProfileSeedingImpl>(c.read(labProfileRemoteDataSourceProvider),
            c.read(localDatabaseProvider), c.read(localFileStorageProvider));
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
    "getCurrentLabProfileUseCaseProvider", [](AppContainer &c) {
        return std::make_shared<GetCurrentLabProfileUseCase>(c.read(labProfileRepositoryProvider));
    });

LabProfileState::LabProfileState(AppContainer &container, std::shared_ptr<GetCurrentLabProfileUseCase> useCase)
    : m_container(container)
    , m_useCase(std::move(useCase))
{
    reload();
}

void LabProfileState::reload()
{
    try {
        if (!m_useCase)
            m_useCase = m_container.read(getCurrentLabProfileUseCaseProvider);
    } catch (...) {
        setState(value().toError(std::make_exception_ptr(LabProfileFailure(lab_profile::kLoadFailed))));
        return;
    }
    load([useCase = m_useCase] { return (*useCase)(); });
}

const Provider<LabProfileState> labProfileProvider(
    "labProfileProvider",
    [](AppContainer &c) {
        // Depends on the mode and the session even when the repository cannot be built yet.
        watchDataMode(c);
        watchSignedInUser(c);
        std::shared_ptr<GetCurrentLabProfileUseCase> useCase;
        try {
            useCase = c.read(getCurrentLabProfileUseCaseProvider);
        } catch (...) {
            // No repository yet (no backend client, no owner): the state shows the error and
            // tries again at its next load.
        }
        return std::make_shared<LabProfileState>(c, useCase);
    },
    ProviderLifetime::autoDispose);

QCoro::Task<LabProfile> awaitLabProfile(AppContainer &container)
{
    ProviderWatch<LabProfileState> watch(container, labProfileProvider);
    std::shared_ptr<LabProfileState> state = watch.get();
    if (state->value().hasError() && !state->value().hasValue())
        state->reload();
    QCoro::Task<> settling = waitUntilSettled(state);
    co_await std::move(settling);
    const AsyncValue<LabProfile> &value = state->value();
    if (value.hasValue())
        co_return value.value();
    throw LabProfileFailure(failureMessageOr<LabProfileFailure>(value.error(), lab_profile::kLoadFailed));
}

namespace {

// The lab name of the page headers, read from the current lab profile while a header shows it.
class LabProfileNameSource final : public LabNameSource
{
public:
    explicit LabProfileNameSource(AppContainer &container)
        : m_container(container)
    { }

    std::optional<QString> labName() const override
    {
        if (!m_state)
            return std::nullopt;
        const LabProfile *profile = m_state->value().valueOrNull();
        // Blank names are no name: the header shows what the documents print.
        if (!profile || profile->labName.trimmed().isEmpty())
            return std::nullopt;
        return profile->labName;
    }

    std::shared_ptr<void> keepAlive() override
    {
        if (auto token = m_token.lock())
            return token;
        m_watch
            = std::make_unique<ProviderWatch<LabProfileState>>(m_container, labProfileProvider, [this] { attach(); });
        attach();
        QPointer<LabProfileNameSource> self(this);
        std::shared_ptr<void> token(nullptr, [self](void *) {
            if (self)
                self->release();
        });
        m_token = token;
        return token;
    }

private:
    void attach()
    {
        if (m_state)
            disconnect(m_state.get(), nullptr, this, nullptr);
        try {
            m_state = m_watch->get();
        } catch (...) {
            m_state.reset();
        }
        if (m_state)
            connect(m_state.get(), &LabProfileState::changed, this, &LabNameSource::changed);
        Q_EMIT changed();
    }

    void release()
    {
        if (m_state)
            disconnect(m_state.get(), nullptr, this, nullptr);
        m_state.reset();
        m_watch.reset();
    }

    AppContainer &m_container;
    std::unique_ptr<ProviderWatch<LabProfileState>> m_watch;
    std::shared_ptr<LabProfileState> m_state;
    std::weak_ptr<void> m_token;
};

} // namespace

void installLabProfileNameSource(AppContainer &container)
{
    container.overrideWith(labNameSourceProvider,
        [](AppContainer &c) -> std::shared_ptr<LabNameSource> { return std::make_shared<LabProfileNameSource>(c); });
}

} // namespace quorvel
