#pragma once

#include "core/backend/backend_client.h"
#include "core/utils/json.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvel {

// The signed-in lab's tests in the backend tables tests, test_parameters and test_stock_links.
// A test row carries its parameter rows (in the order they were entered) under
// "test_parameters" and its link rows under "test_stock_links"; the link key is left out when
// the links could not be read. Every operation needs a signed-in user and sends nothing without.
class TestRemoteDataSource
{
public:
    explicit TestRemoteDataSource(std::shared_ptr<BackendClient> client) : m_client(std::move(client)) {}
    virtual ~TestRemoteDataSource() = default;

    // Newest change first.
    virtual QCoro::Task<QList<Json>> fetchTests();
    virtual QCoro::Task<Json> insertTest(Json testRow, QList<Json> parameterRows, std::optional<Json> stockLinkRow);
    // `keepStockLink`: the links stay as they are and `stockLinkRow` is not used.
    virtual QCoro::Task<Json> updateTest(
        QString id, Json testRow, QList<Json> parameterRows, std::optional<Json> stockLinkRow, bool keepStockLink);
    virtual QCoro::Task<> deleteTest(QString id);

protected:
    TestRemoteDataSource() = default; // for fakes

private:
    QString requireUserId() const;
    // The link rows of the tests; none when they could not be read.
    QCoro::Task<std::optional<QList<Json>>> fetchStockLinkRows(QStringList testIds, QString userId);
    QCoro::Task<Json> fetchSingleWithParameters(QString testId, QString userId);
    QCoro::Task<> insertParameters(QString testId, QString userId, QList<Json> rows);
    QCoro::Task<> insertStockLink(QString testId, QString userId, Json row);

    std::shared_ptr<BackendClient> m_client;
};

} // namespace quorvel
