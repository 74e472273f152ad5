#include "features/tests/data/test_local_data_source.h"

#include "core/database/local_id_generator.h"
#include "core/database/sql_json.h"
#include "core/utils/date_time.h"

#include <set>
#include <stdexcept>

namespace quorvel {

namespace {

const std::set<std::string> kTestColumns {"name", "short_name", "price", "sample_type", "is_active"};
const std::set<std::string> kParameterColumns {"parameter_name", "unit", "normal_range", "male_range", "female_range"};

} // namespace

const std::set<std::string> &TestLocalDataSource::testColumns()
{
    return kTestColumns;
}

const std::set<std::string> &TestLocalDataSource::parameterColumns()
{
    return kParameterColumns;
}

TestLocalDataSource::TestLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock)
    : m_ownerId(std::move(ownerId))
    , m_database(std::move(database))
    , m_clock(clock)
{
}

QList<Json> TestLocalDataSource::parametersOf(SqlExecutor &db, const QString &testId) const
{
    // Rows of one save share their time; the insertion order breaks the tie.
    const auto rows = db.query(QStringLiteral("select * from local_test_parameters where test_id = ? and owner_id = ? "
                                              "order by created_at asc, rowid asc"),
        {testId, m_ownerId});
    QList<Json> out;
    out.reserve(int(rows.size()));
    for (const SqlRow &row : rows)
        out.append(sqlRowToJson(row));
    return out;
}

void TestLocalDataSource::insertParameters(
    SqlExecutor &db, const QString &testId, const QList<Json> &rows, const QString &time) const
{
    for (const Json &parameter : rows) {
        SqlRow row = jsonObjectToSqlRow(parameter, kParameterColumns);
        row.set(QStringLiteral("id"), LocalIdGenerator::generate());
        row.set(QStringLiteral("test_id"), testId);
        row.set(QStringLiteral("owner_id"), m_ownerId);
        row.set(QStringLiteral("created_at"), time);
        db.insert(QStringLiteral("local_test_parameters"), row);
    }
}

Json TestLocalDataSource::requireRowWithParameters(SqlExecutor &db, const QString &id) const
{
    const auto row
        = db.queryFirst(QStringLiteral("select * from local_tests where id = ? and owner_id = ? limit 1"), {id, m_ownerId});
    if (!row)
        throw std::runtime_error("local_tests row missing for " + id.toStdString());
    Json test = sqlRowToJson(*row);
    Json parameters = Json::array();
    for (Json &parameter : parametersOf(db, id))
        parameters.push_back(std::move(parameter));
    test["test_parameters"] = std::move(parameters);
    return test;
}

QCoro::Task<QList<Json>> TestLocalDataSource::fetchTests()
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    const auto rows = db->query(
        QStringLiteral("select * from local_tests where owner_id = ? order by updated_at desc"), {m_ownerId});
    QList<Json> out;
    out.reserve(int(rows.size()));
    for (const SqlRow &row : rows) {
        Json test = sqlRowToJson(row);
        Json parameters = Json::array();
        for (Json &parameter : parametersOf(*db, *row.text(QStringLiteral("id"))))
            parameters.push_back(std::move(parameter));
        test["test_parameters"] = std::move(parameters);
        out.append(std::move(test));
    }
    co_return out;
}

QCoro::Task<Json> TestLocalDataSource::insertTest(Json testRow, QList<Json> parameterRows)
{
    SqlRow row = jsonObjectToSqlRow(testRow, kTestColumns);
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    const QString id = LocalIdGenerator::generate();
    const QString time = toIsoUtc(m_clock.now());
    row.set(QStringLiteral("id"), id);
    row.set(QStringLiteral("owner_id"), m_ownerId);
    row.set(QStringLiteral("created_at"), time);
    row.set(QStringLiteral("updated_at"), time);
    co_return db->transaction([&](SqlTransaction &txn) {
        txn.insert(QStringLiteral("local_tests"), row);
        insertParameters(txn, id, parameterRows, time);
        return requireRowWithParameters(txn, id);
    });
}

QCoro::Task<Json> TestLocalDataSource::updateTest(QString id, Json testRow, QList<Json> parameterRows)
{
    SqlRow row = jsonObjectToSqlRow(testRow, kTestColumns);
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    const QString time = toIsoUtc(m_clock.now());
    row.set(QStringLiteral("updated_at"), time);
    co_return db->transaction([&](SqlTransaction &txn) {
        // Another owner's test, or one deleted meanwhile, is not this owner's to change.
        if (txn.update(QStringLiteral("local_tests"), row, QStringLiteral("id = ? and owner_id = ?"), {id, m_ownerId})
            != 1)
            throw std::runtime_error("no local_tests row " + id.toStdString() + " to update");
        txn.remove(QStringLiteral("local_test_parameters"), QStringLiteral("test_id = ? and owner_id = ?"), {id, m_ownerId});
        insertParameters(txn, id, parameterRows, time);
        return requireRowWithParameters(txn, id);
    });
}

QCoro::Task<> TestLocalDataSource::deleteTest(QString id)
{
    std::shared_ptr<SqliteDatabase> db = co_await m_database->open();
    db->remove(QStringLiteral("local_tests"), QStringLiteral("id = ? and owner_id = ?"), {id, m_ownerId});
}

} // namespace quorvel
