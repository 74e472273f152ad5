#include "features/tests/data/test_remote_data_source.h"

#include "core/async/on_worker.h"
#include "core/backend/postgrest_query.h"
#include "core/utils/date_time.h"

#include <QHash>

#include <stdexcept>

namespace quorvel {

namespace {

const QString kTests = QStringLiteral("tests");
const QString kParameters = QStringLiteral("test_parameters");
const QString kLinks = QStringLiteral("test_stock_links");
const QString kWithParameters = QStringLiteral("*, test_parameters(*)");

// Parameters come back in the order they were entered: by their time, then their id.
PostgrestQuery orderedParameters(PostgrestQuery query)
{
    OrderOptions byTime;
    byTime.referencedTable = kParameters;
    return query.order(QStringLiteral("created_at"), byTime).order(QStringLiteral("id"), byTime);
}

Json idsOf(const Json &rows)
{
    Json ids = Json::array();
    if (rows.is_array()) {
        for (const Json &row : rows)
            ids.push_back(row.at("id"));
    }
    return ids;
}

// The link rows of each test, by test id.
QHash<QString, QList<Json>> linksByTest(QList<Json> rows)
{
    QHash<QString, QList<Json>> byTest;
    for (Json &row : rows)
        byTest[row.at("test_id").get<QString>()].append(std::move(row));
    return byTest;
}

// Each test's link rows moved into it from `links`.
void attachLinks(Json &row, std::optional<QHash<QString, QList<Json>>> &links)
{
    if (!links)
        return; // unknown: the key stays out
    Json list = Json::array();
    for (Json &link : links->take(row.at("id").get<QString>()))
        list.push_back(std::move(link));
    row["test_stock_links"] = std::move(list);
}

} // namespace

QString TestRemoteDataSource::requireUserId() const
{
    return m_client->requireUserId();
}

QCoro::Task<std::optional<QList<Json>>> TestRemoteDataSource::fetchStockLinkRows(QStringList testIds, QString userId)
{
    if (testIds.isEmpty())
        co_return QList<Json>();
    Json ids = Json::array();
    for (const QString &id : testIds)
        ids.push_back(id);
    const PostgrestQuery query = m_client->from(kLinks)
                                     .select(QStringLiteral("test_id, stock_item_id, required_quantity"))
                                     .eq(QStringLiteral("owner_id"), userId)
                                     .in(QStringLiteral("test_id"), ids);
    try {
        QCoro::Task<QList<Json>> listing = query.rows();
        co_return co_await std::move(listing);
    } catch (...) {
        // The tests still load; their links are unknown, not absent.
    }
    co_return std::nullopt;
}

QCoro::Task<QList<Json>> TestRemoteDataSource::fetchTests()
{
    const QString userId = requireUserId();
    const PostgrestQuery query = orderedParameters(m_client->from(kTests)
                                                       .select(kWithParameters)
                                                       .eq(QStringLiteral("owner_id"), userId)
                                                       .order(QStringLiteral("updated_at"), OrderOptions {false}));
    // A large lab's list is read on our blocking pool and comes back whole.
    QCoro::Task<QList<Json>> listing = query.rows();
    QList<Json> tests = co_await std::move(listing);
    if (tests.isEmpty())
        co_return tests;
    QStringList ids;
    ids.reserve(tests.size());
    for (const Json &row : std::as_const(tests))
        ids.append(row.at("id").get<QString>());
    QCoro::Task<std::optional<QList<Json>>> fetchLinks = fetchStockLinkRows(std::move(ids), userId);
    std::optional<QList<Json>> linkRows = co_await std::move(fetchLinks);
    // Each test given its links on the pool too: the list and its rows are handed over whole.
    auto linking = [tests = std::move(tests), linkRows = std::move(linkRows)]() mutable {
        std::optional<QHash<QString, QList<Json>>> links;
        if (linkRows)
            links = linksByTest(std::move(*linkRows));
        for (Json &test : tests)
            attachLinks(test, links);
        return std::move(tests);
    };
    QCoro::Task<QList<Json>> attaching = onWorker(std::move(linking));
    co_return co_await std::move(attaching);
}

QCoro::Task<Json> TestRemoteDataSource::fetchSingleWithParameters(QString testId, QString userId)
{
    const PostgrestQuery query = orderedParameters(m_client->from(kTests)
                                                       .select(kWithParameters)
                                                       .eq(QStringLiteral("id"), testId)
                                                       .eq(QStringLiteral("owner_id"), userId));
    QCoro::Task<Json> run = query.single();
    Json row = co_await std::move(run);
    QCoro::Task<std::optional<QList<Json>>> fetchLinks = fetchStockLinkRows(QStringList {testId}, userId);
    std::optional<QList<Json>> linkRows = co_await std::move(fetchLinks);
    std::optional<QHash<QString, QList<Json>>> links;
    if (linkRows)
        links = linksByTest(std::move(*linkRows));
    attachLinks(row, links);
    co_return row;
}

QCoro::Task<> TestRemoteDataSource::insertParameters(QString testId, QString userId, QList<Json> rows)
{
    if (rows.isEmpty())
        co_return;
    // One request for all rows; their times rise by a millisecond each so that they read back
    // in the order entered.
    const QDateTime base = m_client->clock().now().toUTC();
    Json batch = Json::array();
    for (int i = 0; i < rows.size(); ++i) {
        Json row = rows[i];
        row["test_id"] = testId;
        row["owner_id"] = userId;
        row["created_at"] = toIsoUtc(base.addMSecs(i));
        batch.push_back(std::move(row));
    }
    const PostgrestQuery query = m_client->from(kParameters).insert(std::move(batch));
    QCoro::Task<Json> run = query.execute();
    co_await std::move(run);
}

QCoro::Task<> TestRemoteDataSource::insertStockLink(QString testId, QString userId, Json row)
{
    row["test_id"] = testId;
    row["owner_id"] = userId;
    const PostgrestQuery query = m_client->from(kLinks).insert(std::move(row));
    QCoro::Task<Json> run = query.execute();
    co_await std::move(run);
}

QCoro::Task<Json> TestRemoteDataSource::insertTest(Json testRow, QList<Json> parameterRows, std::optional<Json> stockLinkRow)
{
    const QString userId = requireUserId();
    testRow["owner_id"] = userId;
    const PostgrestQuery insert = m_client->from(kTests).insert(std::move(testRow)).select(QStringLiteral("*"));
    QCoro::Task<Json> run = insert.single();
    const Json inserted = co_await std::move(run);
    const QString id = inserted.at("id").get<QString>();
    QCoro::Task<> parameters = insertParameters(id, userId, parameterRows);
    co_await std::move(parameters);
    if (stockLinkRow) {
        QCoro::Task<> link = insertStockLink(id, userId, std::move(*stockLinkRow));
        co_await std::move(link);
    }
    QCoro::Task<Json> readBack = fetchSingleWithParameters(id, userId);
    co_return co_await std::move(readBack);
}

QCoro::Task<Json> TestRemoteDataSource::updateTest(
    QString id, Json testRow, QList<Json> parameterRows, std::optional<Json> stockLinkRow, bool keepStockLink)
{
    const QString userId = requireUserId();
    testRow["updated_at"] = toIsoUtc(m_client->clock().now());
    const PostgrestQuery update = m_client->from(kTests)
                                      .update(std::move(testRow))
                                      .eq(QStringLiteral("id"), id)
                                      .eq(QStringLiteral("owner_id"), userId)
                                      .select(QStringLiteral("id"));
    QCoro::Task<Json> run = update.execute();
    const Json updated = co_await std::move(run);
    if (!updated.is_array() || updated.empty())
        throw std::runtime_error("no tests row to update");

    // The new rows go in before the old ones go: a failure on the way never leaves the test
    // without parameters (at worst with both sets, until the next save).
    const PostgrestQuery oldParameters = m_client->from(kParameters)
                                             .select(QStringLiteral("id"))
                                             .eq(QStringLiteral("test_id"), id)
                                             .eq(QStringLiteral("owner_id"), userId);
    QCoro::Task<Json> readOld = oldParameters.execute();
    const Json oldIds = idsOf(co_await std::move(readOld));
    QCoro::Task<> insertNew = insertParameters(id, userId, parameterRows);
    co_await std::move(insertNew);
    if (!oldIds.empty()) {
        const PostgrestQuery removeOld = m_client->from(kParameters)
                                             .remove()
                                             .eq(QStringLiteral("owner_id"), userId)
                                             .eq(QStringLiteral("test_id"), id)
                                             .in(QStringLiteral("id"), oldIds);
        QCoro::Task<Json> remove = removeOld.execute();
        co_await std::move(remove);
    }

    if (!keepStockLink) {
        const PostgrestQuery oldLinks = m_client->from(kLinks)
                                            .select(QStringLiteral("id"))
                                            .eq(QStringLiteral("test_id"), id)
                                            .eq(QStringLiteral("owner_id"), userId);
        QCoro::Task<Json> readLinks = oldLinks.execute();
        const Json oldLinkIds = idsOf(co_await std::move(readLinks));
        if (stockLinkRow) {
            QCoro::Task<> link = insertStockLink(id, userId, std::move(*stockLinkRow));
            co_await std::move(link);
        }
        if (!oldLinkIds.empty()) {
            const PostgrestQuery removeLinks = m_client->from(kLinks)
                                                   .remove()
                                                   .eq(QStringLiteral("owner_id"), userId)
                                                   .eq(QStringLiteral("test_id"), id)
                                                   .in(QStringLiteral("id"), oldLinkIds);
            QCoro::Task<Json> remove = removeLinks.execute();
            co_await std::move(remove);
        }
    }
    QCoro::Task<Json> readBack = fetchSingleWithParameters(id, userId);
    co_return co_await std::move(readBack);
}

QCoro::Task<> TestRemoteDataSource::deleteTest(QString id)
{
    const QString userId = requireUserId();
    const PostgrestQuery query
        = m_client->from(kTests).remove().eq(QStringLiteral("id"), id).eq(QStringLiteral("owner_id"), userId);
    QCoro::Task<Json> run = query.execute();
    co_await std::move(run);
}

} // namespace quorvel
