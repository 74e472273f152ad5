#include "core/auth/offline_owner.h"

#include "core/config/app_paths.h"
#include "core/database/local_id_generator.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/utils/date_time.h"
#include "core/utils/durable_files.h"
#include "core/utils/json.h"

#include <QFile>
#include <QUuid>

namespace quorvel {

OfflineOwnerNotifier::OfflineOwnerNotifier(AppContainer &container)
    : m_container(container)
{ }

void OfflineOwnerNotifier::set(std::optional<OfflineOwnerRecord> record)
{
    if (record == m_record)
        return;
    m_record = std::move(record);
    m_container.invalidateDependents(offlineOwnerProvider);
    Q_EMIT changed();
}

const Provider<OfflineOwnerNotifier> offlineOwnerProvider(
    "offlineOwnerProvider", [](AppContainer &c) { return std::make_shared<OfflineOwnerNotifier>(c); });

QString requireOfflineOwnerId(AppContainer &container)
{
    const auto &record = container.read(offlineOwnerProvider)->record();
    if (!record || record->ownerId.isEmpty())
        throw NoOfflineOwnerError();
    return record->ownerId;
}

QCoro::Task<std::optional<OfflineOwnerRecord>> OfflineOwnerStore::read()
{
    QFile file(AppPaths::applicationSupportFile(fileName()));
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw OfflineOwnerStoreError("cannot open the offline owner record: " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    Json json;
    try {
        json = parseJson(bytes);
    } catch (const std::exception &e) {
        throw OfflineOwnerStoreError(std::string("the offline owner record is not valid JSON: ") + e.what());
    }
    OfflineOwnerRecord record;
    record.ownerId = jsonString(json, "ownerId");
    record.deviceId = jsonString(json, "deviceId");
    const auto savedAt = parseIsoDateTime(jsonString(json, "savedAt"));
    if (record.ownerId.isEmpty() || record.deviceId.isEmpty() || !savedAt)
        throw OfflineOwnerStoreError("the offline owner record is incomplete");
    record.savedAt = *savedAt;
    co_return record;
}

QCoro::Task<> OfflineOwnerStore::save(OfflineOwnerRecord record)
{
    if (AppPaths::ensureApplicationSupportDir().isEmpty())
        throw OfflineOwnerStoreError("the application-support folder cannot be created");
    Json json = {{"ownerId", record.ownerId}, {"deviceId", record.deviceId}, {"savedAt", toIsoUtc(record.savedAt)}};
    const std::optional<QString> failure
        = writeFileDurably(AppPaths::applicationSupportFile(fileName()), dumpJson(json).toUtf8());
    if (failure)
        throw OfflineOwnerStoreError("cannot write the offline owner record: " + failure->toStdString());
    co_return;
}

QCoro::Task<> OfflineOwnerStore::clear()
{
    QFile file(AppPaths::applicationSupportFile(fileName()));
    if (file.exists() && !file.remove())
        throw OfflineOwnerStoreError("cannot remove the offline owner record: " + file.errorString().toStdString());
    co_return;
}

const Provider<OfflineOwnerStore> offlineOwnerStoreProvider(
    "offlineOwnerStoreProvider", [](AppContainer &) { return std::make_shared<OfflineOwnerStore>(); });

QString OfflineOwnerStore::deviceIdForThisPc()
{
    const QString path = AppPaths::applicationSupportFile(deviceIdFileName());
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QString kept = QString::fromUtf8(file.read(64)).trimmed();
        if (!QUuid::fromString(kept).isNull())
            return kept;
    }
    const QString made = LocalIdGenerator::generate();
    if (const std::optional<QString> failure = writeFileDurably(path, made.toUtf8()))
        StartupDiagnostics::log(
            QStringLiteral("OfflineOwnerStore: this PC's id could not be kept (non-fatal): ") + *failure);
    return made;
}

} // namespace quorvel
