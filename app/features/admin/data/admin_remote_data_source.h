#pragma once

// The operator console's calls to the backend: remote procedures that the backend guards itself.
// Every error passes through unchanged.

#include "core/backend/backend_client.h"
#include "features/admin/domain/admin_repository.h"

#include <memory>
#include <stdexcept>

namespace quorvel {

// An answer of a procedure that does not have the expected shape.
class AdminAnswerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class AdminRemoteDataSource
{
public:
    explicit AdminRemoteDataSource(std::shared_ptr<BackendClient> client)
        : m_client(std::move(client))
    { }
    virtual ~AdminRemoteDataSource() = default;

    // `is_admin` for the signed-in user; an answer that is not a boolean is an error.
    virtual QCoro::Task<bool> isCurrentUserAdmin();

protected:
    AdminRemoteDataSource() = default; // for fakes

private:
    std::shared_ptr<BackendClient> m_client;
};

// The repository over the data source.
class AdminRepositoryImpl final : public AdminRepository
{
public:
    explicit AdminRepositoryImpl(std::shared_ptr<AdminRemoteDataSource> source)
        : m_source(std::move(source))
    { }

    QCoro::Task<bool> isCurrentUserAdmin() override;

private:
    std::shared_ptr<AdminRemoteDataSource> m_source;
};

} // namespace quorvel
