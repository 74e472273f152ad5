#pragma once

// The signed-in lab's rows of one backend table: the common reads and writes of the feature
// data sources. Every request filters on the signed-in user, and nothing is sent without one.

#include "core/backend/backend_client.h"
#include "core/backend/postgrest_query.h"
#include "core/utils/json.h"

#include <QList>

#include <memory>

namespace quorvel {

class RemoteOwnedTable
{
public:
    struct Options
    {
        QString table;
        QString orderColumn;
        bool ascending = true;
        bool setsUpdatedAt = true; // the client stamps updated_at on update
    };

    RemoteOwnedTable(std::shared_ptr<BackendClient> client, Options options)
        : m_client(std::move(client))
        , m_options(std::move(options))
    {
    }

    QCoro::Task<QList<Json>> fetchAll() const;
    // The rows `query` (mine(), narrowed) finds, in the table's order.
    QCoro::Task<QList<Json>> fetch(PostgrestQuery query) const;
    // Adds the owner; the inserted row comes back.
    QCoro::Task<Json> insert(Json row) const;
    // The updated row; the backend's error when no row of the user has this id.
    QCoro::Task<Json> update(QString id, Json row) const;
    QCoro::Task<> remove(QString id) const;

    QString requireUserId() const { return m_client->requireUserId(); }
    const std::shared_ptr<BackendClient> &client() const { return m_client; }
    // The table's rows of the user, to filter further.
    PostgrestQuery mine(const QString &columns = QStringLiteral("*")) const;

private:
    std::shared_ptr<BackendClient> m_client;
    Options m_options;
};

} // namespace quorvel
