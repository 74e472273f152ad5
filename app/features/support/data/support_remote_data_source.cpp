#include "features/support/data/support_remote_data_source.h"

#include "core/async/keep_alive.h"
#include "core/async/shared_task.h"
#include "core/utils/date_time.h"
#include "features/support/domain/support_screenshot.h"

#include <stdexcept>

namespace quorvel {

namespace {

const QString kBucket = QStringLiteral("support-screenshots");

QString text(const Json &row, const char *key)
{
    auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        throw std::runtime_error(std::string("support row column ") + key + " is not a text");
    return QString::fromStdString(it->get<std::string>());
}

Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace

SupportRequest supportRequestFromRow(const Json &row)
{
    if (!row.is_object())
        throw std::runtime_error("support row is not an object");
    SupportRequest request;
    request.id = text(row, "id");
    request.labName = text(row, "lab_name");
    request.userEmail = text(row, "user_email");
    request.message = text(row, "message");
    auto path = row.find("screenshot_path");
    if (path == row.end() || !(path->is_null() || path->is_string()))
        throw std::runtime_error("support row column screenshot_path is not a text or null");
    if (path->is_string())
        request.screenshotPath = QString::fromStdString(path->get<std::string>());
    const auto createdAt = parseIsoDateTime(text(row, "created_at"));
    if (!createdAt)
        throw std::runtime_error("support row column created_at is not an ISO-8601 time");
    request.createdAt = *createdAt;
    return request;
}

QString SupportRemoteDataSource::requireUserId() const
{
    const std::optional<AuthUser> user = m_client->currentUser();
    if (!user || user->id.isEmpty())
        throw SupportFailure(QStringLiteral("No active session. Please log in again."));
    return user->id;
}

QCoro::Task<QString> SupportRemoteDataSource::uploadScreenshot(QByteArray bytes, QString fileName)
{
    auto client = m_client;
    const QString userId = requireUserId();
    const ScreenshotUploadType type = screenshotUploadType(fileName, bytes);
    const QString path = userId + QLatin1Char('/') + QString::number(client->clock().now().toMSecsSinceEpoch())
        + QLatin1Char('.') + type.extension;
    FileOptions options;
    options.cacheControl = QStringLiteral("3600");
    options.contentType = type.contentType;
    options.upsert = false;
    const StorageBucket bucket = client->storage().from(kBucket);
    QCoro::Task<QString> upload = bucket.upload(path, std::move(bytes), options);
    co_await std::move(upload);
    co_return path;
}

QCoro::Task<Json> SupportRemoteDataSource::insertSupportRequest(
    QString labName, QString message, std::optional<QString> screenshotPath, QString userEmail)
{
    auto client = m_client;
    const QString userId = requireUserId();
    Json values = Json::object();
    values["owner_id"] = userId.toStdString();
    values["lab_name"] = labName.toStdString();
    values["user_email"] = userEmail.toStdString();
    values["message"] = message.toStdString();
    values["screenshot_path"] = optionalText(screenshotPath);
    const PostgrestQuery query = client->from(QStringLiteral("support_requests")).insert(std::move(values)).select();
    QCoro::Task<Json> run = query.single();
    co_return co_await std::move(run);
}

QCoro::Task<> SupportRemoteDataSource::notifySupportBestEffort(
    QString labName, QString message, QString requestId, std::optional<QString> screenshotPath, QString userEmail)
{
    auto client = m_client;
    try {
        Json body = Json::object();
        body["labName"] = labName.toStdString();
        body["userEmail"] = userEmail.toStdString();
        body["message"] = message.toStdString();
        body["screenshotPath"] = optionalText(screenshotPath);
        body["requestId"] = requestId.toStdString();
        const FunctionsClient functions = client->functions();
        QCoro::Task<FunctionResponse> call
            = functions.invoke(QStringLiteral("send-support-notification"), std::move(body));
        co_await std::move(call);
    } catch (...) {
        // The request is stored; the operator still finds it in the table.
    }
}

QCoro::Task<SupportRequest> SupportRepositoryImpl::submitSupportRequest(QString labName, QString message,
    std::optional<QByteArray> screenshotBytes, std::optional<QString> screenshotFileName, QString userEmail)
{
    auto source = m_source;
    try {
        std::optional<QString> path;
        if (screenshotBytes && screenshotFileName) {
            QCoro::Task<QString> upload = source->uploadScreenshot(*screenshotBytes, *screenshotFileName);
            path = co_await std::move(upload);
        }
        QCoro::Task<Json> insert = source->insertSupportRequest(labName, message, path, userEmail);
        const Json row = co_await std::move(insert);
        SupportRequest request = supportRequestFromRow(row);
        fireAndForget(callKeepingAlive(source, &SupportRemoteDataSource::notifySupportBestEffort, labName, message,
                          request.id, path, userEmail),
            QStringLiteral("support notification"));
        co_return request;
    } catch (const SupportFailure &) {
        throw;
    } catch (...) { }
    throw SupportFailure(QStringLiteral("Unable to submit your request right now. Please try again."));
}

} // namespace quorvel
