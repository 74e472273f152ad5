#pragma once

// Whether the signed-in user is an operator: false at once in offline mode (nobody is an operator
// there, and nothing is asked); online, the answer of `is_admin`. Only a current answer of true
// counts: while loading or after a failure the dashboard shows the lab dashboard.
//
// The value is rebuilt when the data mode changes. A screen that starts watching it asks afresh
// with reload() (or by invalidating the provider), as the answer may have changed since.

#include "core/di/app_container.h"
#include "core/di/async_value.h"

#include <QObject>

#include <qcoro/qcorotask.h>

namespace quorvel {

class AdminRemoteDataSource;

class IsAdminNotifier : public QObject
{
    Q_OBJECT
public:
    explicit IsAdminNotifier(AppContainer &container);

    const AsyncValue<bool> &state() const { return m_state; }
    // True only for a current answer of true.
    bool isAdmin() const { return m_state.state() == AsyncValue<bool>::State::Data && m_state.value(); }

    void reload();
    void setOffline();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> ask(
        QPointer<IsAdminNotifier> self, std::shared_ptr<AdminRemoteDataSource> source, quint64 generation);
    void setState(AsyncValue<bool> state);

    AppContainer &m_container;
    AsyncValue<bool> m_state = AsyncValue<bool>::loading();
    quint64 m_generation = 0;
};

extern const Provider<IsAdminNotifier> isAdminProvider;

} // namespace quorvel
