#include "features/tests/data/test_repository_impl.h"

#include "core/async/on_worker.h"
#include "core/backend/repository_failures.h"
#include "core/utils/row_fields.h"

#include <stdexcept>

namespace quorvel {

namespace test_rows {

using namespace row_fields;

namespace {

Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(*text) : Json(nullptr);
}

} // namespace

Json formDataToTestMap(const TestFormData &data, bool online)
{
    Json row = Json::object();
    row["name"] = data.name;
    row["short_name"] = optionalText(data.shortName);
    row["price"] = data.price ? Json(*data.price) : Json(nullptr);
    row["sample_type"] = optionalText(data.sampleType);
    row["is_active"] = online ? Json(data.isActive) : Json(data.isActive ? 1 : 0);
    return row;
}

Json parameterToInsertMap(const TestParameter &parameter)
{
    Json row = Json::object();
    row["parameter_name"] = parameter.parameterName;
    row["unit"] = optionalText(parameter.unit);
    row["normal_range"] = optionalText(parameter.normalRange);
    row["male_range"] = optionalText(parameter.maleRange);
    row["female_range"] = optionalText(parameter.femaleRange);
    return row;
}

std::optional<Json> formDataToStockLinkMap(const TestFormData &data)
{
    if (!data.stockItemId)
        return std::nullopt;
    Json row = Json::object();
    row["stock_item_id"] = *data.stockItemId;
    row["required_quantity"] = data.requiredQuantity.value_or(1.0);
    return row;
}

TestParameter parameterFromRow(const Json &row)
{
    TestParameter parameter;
    parameter.parameterName = text(row, "parameter_name");
    parameter.unit = textOrNone(row, "unit");
    parameter.normalRange = textOrNone(row, "normal_range");
    parameter.maleRange = textOrNone(row, "male_range");
    parameter.femaleRange = textOrNone(row, "female_range");
    return parameter;
}

LabTest testFromRow(const Json &row, bool online)
{
    if (!row.is_object())
        throw std::runtime_error("a test row is not an object");
    LabTest test;
    test.id = text(row, "id");
    test.name = text(row, "name");
    test.shortName = textOrNone(row, "short_name");
    test.price = numberOrNone(row, "price");
    test.sampleType = textOrNone(row, "sample_type");
    time(row, "created_at");
    time(row, "updated_at");
    const Json active = row.value("is_active", Json(nullptr));
    if (online)
        test.isActive = active.is_boolean() && active.get<bool>();
    else
        test.isActive = active.is_number_integer() && active.get<qint64>() == 1;
    const auto parameters = row.find("test_parameters");
    if (parameters != row.end() && parameters->is_array()) {
        for (const Json &parameter : *parameters) {
            time(parameter, "created_at");
            test.parameters.append(parameterFromRow(parameter));
        }
    }
    if (online) {
        const auto links = row.find("test_stock_links");
        if (links == row.end() || !links->is_array()) {
            test.stockLinkUnknown = true;
        } else if (!links->empty()) {
            const Json &link = links->front();
            test.stockItemId = textOrNone(link, "stock_item_id");
            test.requiredQuantity = numberOrNone(link, "required_quantity");
        }
    }
    return test;
}

} // namespace test_rows

namespace {

QList<Json> parameterRows(const TestFormData &data)
{
    QList<Json> rows;
    for (const TestParameter &parameter : data.parameters)
        rows.append(test_rows::parameterToInsertMap(parameter));
    return rows;
}

// A big lab's tests, each with its parameters, are made on our blocking pool, where their rows are
// let go too.
QCoro::Task<QList<LabTest>> testsFromRows(QCoro::Task<QList<Json>> fetch, bool online)
{
    QList<Json> rows = co_await std::move(fetch);
    QCoro::Task<QList<LabTest>> converting
        = convertOnWorker(std::move(rows), [online](const Json &row) { return test_rows::testFromRow(row, online); });
    co_return co_await std::move(converting);
}

} // namespace

// ---- online ---------------------------------------------------------------------------------

QCoro::Task<QList<LabTest>> TestRepositoryImpl::load()
{
    std::shared_ptr<TestRemoteDataSource> source = m_source;
    QCoro::Task<QList<LabTest>> converting = testsFromRows(source->fetchTests(), true);
    co_return co_await std::move(converting);
}

QCoro::Task<LabTest> TestRepositoryImpl::add(TestFormData data)
{
    std::shared_ptr<TestRemoteDataSource> source = m_source;
    QCoro::Task<Json> insert = source->insertTest(
        test_rows::formDataToTestMap(data, true), parameterRows(data), test_rows::formDataToStockLinkMap(data));
    co_return test_rows::testFromRow(co_await std::move(insert), true);
}

QCoro::Task<LabTest> TestRepositoryImpl::update(QString id, TestFormData data)
{
    std::shared_ptr<TestRemoteDataSource> source = m_source;
    QCoro::Task<Json> write = source->updateTest(std::move(id), test_rows::formDataToTestMap(data, true),
        parameterRows(data), test_rows::formDataToStockLinkMap(data), data.keepStockLink);
    co_return test_rows::testFromRow(co_await std::move(write), true);
}

QCoro::Task<QList<LabTest>> TestRepositoryImpl::getTests()
{
    return guardRepository<TestFailure>(load(), {"TestRepositoryImpl", "getTests"}, test_failure::kLoad, true);
}

QCoro::Task<LabTest> TestRepositoryImpl::addTest(TestFormData data)
{
    return guardRepository<TestFailure>(
        add(std::move(data)), {"TestRepositoryImpl", "addTest"}, test_failure::kAdd, true);
}

QCoro::Task<LabTest> TestRepositoryImpl::updateTest(QString id, TestFormData data)
{
    return guardRepository<TestFailure>(
        update(std::move(id), std::move(data)), {"TestRepositoryImpl", "updateTest"}, test_failure::kUpdate, true);
}

QCoro::Task<> TestRepositoryImpl::deleteTest(QString id)
{
    std::shared_ptr<TestRemoteDataSource> source = m_source;
    return guardRepository<TestFailure>(
        source->deleteTest(std::move(id)), {"TestRepositoryImpl", "deleteTest"}, test_failure::kDelete, true);
}

// ---- offline --------------------------------------------------------------------------------

QCoro::Task<QList<LabTest>> TestLocalRepositoryImpl::load()
{
    std::shared_ptr<TestLocalDataSource> source = m_source;
    QCoro::Task<QList<LabTest>> converting = testsFromRows(source->fetchTests(), false);
    co_return co_await std::move(converting);
}

QCoro::Task<LabTest> TestLocalRepositoryImpl::add(TestFormData data)
{
    std::shared_ptr<TestLocalDataSource> source = m_source;
    QCoro::Task<Json> insert = source->insertTest(test_rows::formDataToTestMap(data, false), parameterRows(data));
    co_return test_rows::testFromRow(co_await std::move(insert), false);
}

QCoro::Task<LabTest> TestLocalRepositoryImpl::update(QString id, TestFormData data)
{
    std::shared_ptr<TestLocalDataSource> source = m_source;
    QCoro::Task<Json> write
        = source->updateTest(std::move(id), test_rows::formDataToTestMap(data, false), parameterRows(data));
    co_return test_rows::testFromRow(co_await std::move(write), false);
}

QCoro::Task<QList<LabTest>> TestLocalRepositoryImpl::getTests()
{
    return guardRepository<TestFailure>(load(), {"TestLocalRepositoryImpl", "getTests"}, test_failure::kLoad, false);
}

QCoro::Task<LabTest> TestLocalRepositoryImpl::addTest(TestFormData data)
{
    return guardRepository<TestFailure>(
        add(std::move(data)), {"TestLocalRepositoryImpl", "addTest"}, test_failure::kAdd, false);
}

QCoro::Task<LabTest> TestLocalRepositoryImpl::updateTest(QString id, TestFormData data)
{
    return guardRepository<TestFailure>(update(std::move(id), std::move(data)),
        {"TestLocalRepositoryImpl", "updateTest"}, test_failure::kUpdate, false);
}

QCoro::Task<> TestLocalRepositoryImpl::deleteTest(QString id)
{
    std::shared_ptr<TestLocalDataSource> source = m_source;
    return guardRepository<TestFailure>(
        source->deleteTest(std::move(id)), {"TestLocalRepositoryImpl", "deleteTest"}, test_failure::kDelete, false);
}

} // namespace quorvel
