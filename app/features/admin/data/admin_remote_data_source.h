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
    using Rows = QList<Json>;

    explicit AdminRemoteDataSource(std::shared_ptr<BackendClient> client)
        : m_client(std::move(client))
    { }
    virtual ~AdminRemoteDataSource() = default;

    // `is_admin` for the signed-in user; an answer that is not a boolean is an error.
    virtual QCoro::Task<bool> isCurrentUserAdmin();
    // The list procedures; an answer that is not a list is an error.
    virtual QCoro::Task<Rows> listLabs();
    virtual QCoro::Task<Rows> getLabAuditLogs(QString ownerId);
    virtual QCoro::Task<Rows> getLabNotifications(QString ownerId);
    virtual QCoro::Task<> setSmsEnabled(bool enabled, QString ownerId);

protected:
    AdminRemoteDataSource() = default; // for fakes

private:
    QCoro::Task<Rows> callList(QString function, Json params);

    std::shared_ptr<BackendClient> m_client;
};

// Strict readers of the procedures' rows: a missing key or a value of the wrong type throws. Plain
// functions of their row: the repository reads a list's rows on our blocking pool.
AdminLabSummary adminLabFromRow(const Json &row);
AdminNotificationRecord adminNotificationFromRow(const Json &row);
AuditLogEntry adminAuditEntryFromRow(const Json &row);

// The repository over the data source: rows become entities, and every error becomes the
// operation's AdminFailure.
class AdminRepositoryImpl final : public AdminRepository
{
public:
    explicit AdminRepositoryImpl(std::shared_ptr<AdminRemoteDataSource> source)
        : m_source(std::move(source))
    { }

    QCoro::Task<bool> isCurrentUserAdmin() override;
    QCoro::Task<QList<AdminLabSummary>> listLabs() override;
    QCoro::Task<QList<AuditLogEntry>> getLabAuditLogs(QString ownerId) override;
    QCoro::Task<QList<AdminNotificationRecord>> getLabNotifications(QString ownerId) override;
    QCoro::Task<> setSmsEnabled(bool enabled, QString ownerId) override;

private:
    std::shared_ptr<AdminRemoteDataSource> m_source;
};

} // namespace quorvel
