#pragma once

#include "core/async/clock.h"
#include "core/database/local_database.h"
#include "core/utils/json.h"

#include <QList>

#include <memory>
#include <set>
#include <string>

namespace quorvel {

class SqlExecutor;

// The owner's tests in local_tests and local_test_parameters. Rows are JSON objects of column
// values; a test row comes back with its parameter rows, in stored order, under
// "test_parameters". Every read and write is scoped by the owner.
class TestLocalDataSource
{
public:
    // The columns a test row and a parameter row may hold (the schema-parity test reads them too).
    static const std::set<std::string> &testColumns();
    static const std::set<std::string> &parameterColumns();
    TestLocalDataSource(QString ownerId, std::shared_ptr<LocalDatabaseAccess> database, Clock &clock = Clock::system());
    virtual ~TestLocalDataSource() = default;

    // Newest change first.
    virtual QCoro::Task<QList<Json>> fetchTests();
    // Both write the test and its parameters in one transaction and return the stored row.
    virtual QCoro::Task<Json> insertTest(Json testRow, QList<Json> parameterRows);
    // Fails, changing nothing, when the owner has no test with this id.
    virtual QCoro::Task<Json> updateTest(QString id, Json testRow, QList<Json> parameterRows);
    virtual QCoro::Task<> deleteTest(QString id);

    const QString &ownerId() const { return m_ownerId; }

private:
    Json requireRowWithParameters(SqlExecutor &db, const QString &id) const;
    QList<Json> parametersOf(SqlExecutor &db, const QString &testId) const;
    void insertParameters(SqlExecutor &db, const QString &testId, const QList<Json> &rows, const QString &time) const;

    QString m_ownerId;
    std::shared_ptr<LocalDatabaseAccess> m_database;
    Clock &m_clock;
};

} // namespace quorvel
