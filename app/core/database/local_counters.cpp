#include "core/database/local_counters.h"

#include "core/database/local_database.h"

#include <limits>
#include <stdexcept>

namespace quorvel {

LocalCounters::LocalCounters(DatabaseOpener opener)
    : m_opener(std::move(opener))
{
    if (!m_opener)
        m_opener = [] { return LocalDatabase::open(); };
}

QCoro::Task<qint64> LocalCounters::nextValue(QString name)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_opener();
    co_return nextValueIn(*db, name);
}

qint64 LocalCounters::nextValueIn(SqliteDatabase &db, const QString &name)
{
    return db.transaction([&name](SqlTransaction &txn) -> qint64 {
        const std::optional<SqlRow> row
            = txn.queryFirst(QStringLiteral("select next_value from local_counters where name = ? limit 1"), {name});
        if (!row) {
            txn.execute(QStringLiteral("insert into local_counters (name, next_value) values (?, ?)"), {name, 2});
            return 1;
        }
        const SqlValue &stored = row->value(QStringLiteral("next_value"));
        const std::optional<qint64> value = stored.integer();
        // A counter that no longer holds a whole number would hand out nonsense; stop instead.
        if (!value || *value < 1 || *value == std::numeric_limits<qint64>::max()) {
            throw std::runtime_error(QStringLiteral("the counter \"%1\" holds %2 instead of a positive whole number")
                                         .arg(name, stored.describe())
                                         .toStdString());
        }
        txn.execute(QStringLiteral("update local_counters set next_value = ? where name = ?"), {*value + 1, name});
        return *value;
    });
}

const Provider<LocalCounters> localCountersProvider("localCountersProvider", [](AppContainer &c) {
    std::shared_ptr<LocalDatabaseAccess> database = c.read(localDatabaseProvider);
    return std::make_shared<LocalCounters>([database] { return database->open(); });
});

} // namespace quorvel
