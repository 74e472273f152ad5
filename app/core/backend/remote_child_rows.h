#pragma once

// The rows of one parent in a child table of the signed-in lab (an invoice's lines, a report's
// results), replaced without a transaction over the requests: the new rows go in first and the
// old ones are then deleted by id, so a failure on the way never leaves the parent without rows.

#include "core/backend/backend_client.h"
#include "core/utils/json.h"

#include <QList>

#include <memory>

namespace quorvel {

class RemoteChildRows
{
public:
    // `parentColumn` names the parent in `table`.
    RemoteChildRows(std::shared_ptr<BackendClient> client, QString table, QString parentColumn);

    // Adds the parent and the owner to each row; the ids of the new rows.
    QCoro::Task<Json> insert(QString parentId, QString userId, QList<Json> rows) const;
    // When the old rows cannot be deleted the new ones are taken back, and the failure reaches the
    // caller with the parent as it was.
    QCoro::Task<> replace(QString parentId, QString userId, QList<Json> rows) const;

private:
    QCoro::Task<> removeIds(QString parentId, QString userId, Json ids) const;

    std::shared_ptr<BackendClient> m_client;
    QString m_table;
    QString m_parentColumn;
};

} // namespace quorvel
