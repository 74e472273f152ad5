#pragma once

// What the lab's two registries of people, doctors and technicians, share: each names its own
// record, form and failure, and keeps them the same way.

#include "core/async/keep_alive.h"

#include <QString>

#include <memory>

namespace quorvel {

// The fixed sentence of a registry's failure for each operation.
struct StaffFailureSentences
{
    QString load;
    QString add;
    QString update;
    QString remove;
};

// One use case per repository operation: called with the operation's arguments, it answers what
// the operation answers, and keeps the repository alive until the call has finished.
template<auto Operation>
class RepositoryUseCase;

template<typename Repository, typename R, typename... Params, QCoro::Task<R> (Repository::*Operation)(Params...)>
class RepositoryUseCase<Operation>
{
public:
    explicit RepositoryUseCase(std::shared_ptr<Repository> repository)
        : m_repository(std::move(repository))
    { }
    QCoro::Task<R> operator()(Params... args) { return callKeepingAlive(m_repository, Operation, std::move(args)...); }

private:
    std::shared_ptr<Repository> m_repository;
};

} // namespace quorvel
