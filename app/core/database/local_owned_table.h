#pragma once

// The rows of one local table that belong to one owner: the common reads and writes of the
// feature data sources. Every statement is scoped by the owner; row maps may name only the
// table's data columns; an update that finds no row of the owner fails and changes nothing.

#include "core/async/clock.h"
#include "core/database/local_database.h"
#include "core/utils/json.h"

#include <QList>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace quorvel {

class LocalOwnedTable
{
public:
    struct Options
    {
        QString table;
        std::set<std::string> dataColumns; // what a row map may hold
        QString orderBy; // a constant of the caller, such as "created_at desc"
        bool hasUpdatedAt = true;
    };

    LocalOwnedTable(Options options, QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock);

    QCoro::Task<QList<Json>> fetchAll();
    // Adds id, owner and times; returns the stored row.
    QCoro::Task<Json> insert(Json row);
    QCoro::Task<Json> update(QString id, Json row);
    // A missing id is no error.
    QCoro::Task<> remove(QString id);

    // The stored row of the owner, or an error when there is none.
    Json requireRow(SqlExecutor &db, const QString &id) const;
    // Writes inside an open transaction (for callers that change more than one table at once).
    Json insertIn(SqlExecutor &db, Json row, const QString &time) const;
    Json updateIn(SqlExecutor &db, const QString &id, Json row, const QString &time) const;

    const QString &ownerId() const { return m_ownerId; }
    QString now() const;
    std::shared_ptr<LocalDatabaseAccess> database() const { return m_database; }

private:
    Options m_options;
    QString m_ownerId;
    std::shared_ptr<LocalDatabaseAccess> m_database;
    Clock &m_clock;
};

} // namespace quorvel
