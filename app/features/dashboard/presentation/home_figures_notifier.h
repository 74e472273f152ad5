#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"

#include <QDateTime>
#include <QPointer>

namespace quorvel {

class Clock;

// The four figures of the home.
struct HomeFigures
{
    int totalPatients = 0;
    int todaysPatients = 0;
    int todaysTests = 0;
    int todaysReports = 0;

    bool operator==(const HomeFigures &) const = default;
};

// The local day of `now` as a span of time: [its local midnight, the next local midnight).
std::pair<QDateTime, QDateTime> localDayOf(const QDateTime &now);

// The home's figures, counted by the repositories (the database or the backend) rather than over
// the whole lists, so that the home of a big lab neither loads nor keeps every patient and report.
// Loads when built and again whenever the patients or reports lists are reloaded or changed in
// the app; the newest count wins.
class HomeFiguresNotifier : public AsyncState<HomeFigures>
{
public:
    explicit HomeFiguresNotifier(AppContainer &container);

    void reload();

private:
    template<typename List>
    void followIfBuilt(const Provider<List> &provider, QPointer<StateNotifier> &followed);

    AppContainer &m_container;
    QPointer<StateNotifier> m_followedPatients;
    QPointer<StateNotifier> m_followedReports;
};

// Auto-disposed; rebuilt when the session (mode, owner, signed-in user) changes.
extern const Provider<HomeFiguresNotifier> homeFiguresProvider;

} // namespace quorvel
