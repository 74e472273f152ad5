#include "features/dashboard/presentation/home_figures_notifier.h"

#include "core/async/clock.h"
#include "core/auth/signed_in_user.h"
#include "core/di/clock_provider.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/reports/presentation/reports_providers.h"

namespace quorvel {

std::pair<QDateTime, QDateTime> localDayOf(const QDateTime &now)
{
    const QDate day = now.toLocalTime().date();
    return {day.startOfDay(Qt::LocalTime), day.addDays(1).startOfDay(Qt::LocalTime)};
}

HomeFiguresNotifier::HomeFiguresNotifier(AppContainer &container)
    : m_container(container)
{
    // A list reloaded (after a save elsewhere, a retry) or edited in place: count again.
    connect(&container, &AppContainer::invalidated, this, [this](const ProviderBase *provider) {
        if (provider == &patientsControllerProvider || provider == &reportsProvider)
            reload();
    });
    reload();
}

template<typename List>
void HomeFiguresNotifier::followIfBuilt(const Provider<List> &provider, QPointer<StateNotifier> &followed)
{
    // Only a list some screen holds already: the home does not load a list to count it.
    if (!m_container.isBuilt(provider))
        return;
    std::shared_ptr<List> current = m_container.read(provider);
    if (followed == current.get())
        return;
    followed = current.get();
    std::weak_ptr<List> list = current;
    connect(current.get(), &StateNotifier::changed, this, [this, list] {
        const std::shared_ptr<List> held = list.lock();
        if (held && !held->state().isLoading())
            reload();
    });
}

void HomeFiguresNotifier::reload()
{
    // A list built since the last count (a screen opened meanwhile) is followed from now on.
    followIfBuilt(patientsControllerProvider, m_followedPatients);
    followIfBuilt(reportsProvider, m_followedReports);
    std::shared_ptr<CountPatientsUseCase> countPatients;
    std::shared_ptr<CountCompletedReportsUseCase> countReports;
    try {
        countPatients = m_container.read(countPatientsUseCaseProvider);
        countReports = m_container.read(countCompletedReportsUseCaseProvider);
    } catch (...) {
        setState(state().toError(std::current_exception()));
        return;
    }
    const std::pair<QDateTime, QDateTime> day = localDayOf(m_container.read(clockProvider)->now());
    load([countPatients, countReports, from = day.first, to = day.second]() -> QCoro::Task<HomeFigures> {
        QCoro::Task<PatientCounts> countingPatients = (*countPatients)(from, to);
        const PatientCounts patients = co_await std::move(countingPatients);
        QCoro::Task<qint64> countingReports = (*countReports)(from, to);
        const qint64 reports = co_await std::move(countingReports);
        co_return HomeFigures {int(patients.total), int(patients.registered), int(patients.tests), int(reports)};
    });
}

const Provider<HomeFiguresNotifier> homeFiguresProvider(
    "homeFiguresProvider",
    [](AppContainer &c) {
        watchSession(c);
        return std::make_shared<HomeFiguresNotifier>(c);
    },
    ProviderLifetime::autoDispose);

} // namespace quorvel
