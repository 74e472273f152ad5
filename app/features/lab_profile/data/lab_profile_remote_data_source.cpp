#include "features/lab_profile/data/lab_profile_remote_data_source.h"

#include "core/backend/backend_errors.h"
#include "core/backend/branding_storage.h"

namespace quorvel {

namespace {

const QString kColumns = QString::fromLatin1(LabProfileRemoteDataSource::kSelect);
const QString kColumnsWithoutPrice = QString::fromLatin1(LabProfileRemoteDataSource::kSelectWithoutPrice);

} // namespace

QString LabProfileRemoteDataSource::currentUserId() const
{
    auto user = m_client->currentUser();
    if (!user || user->id.isEmpty())
        throw LabProfileFailure(lab_profile::kNoSession);
    return user->id;
}

QCoro::Task<QString> LabProfileRemoteDataSource::requireUserId()
{
    co_return currentUserId();
}

QCoro::Task<std::optional<Json>> LabProfileRemoteDataSource::fetchRow(QString userId)
{
    const PostgrestQuery query
        = m_client->from(QStringLiteral("labs")).select(kColumns).eq(QStringLiteral("owner_id"), userId);
    bool missingPriceColumn = false;
    try {
        co_return co_await query.maybeSingle();
    } catch (const PostgrestError &e) {
        // A backend set up before the price setting existed: the profile reads as "show prices".
        if (e.code() != QLatin1String("42703"))
            throw;
        missingPriceColumn = true;
    }
    Q_ASSERT(missingPriceColumn);
    const PostgrestQuery fallback
        = m_client->from(QStringLiteral("labs")).select(kColumnsWithoutPrice).eq(QStringLiteral("owner_id"), userId);
    co_return co_await fallback.maybeSingle();
}

QCoro::Task<Json> LabProfileRemoteDataSource::updateLabProfile(Json columns)
{
    const QString userId = currentUserId();
    const PostgrestQuery query = m_client->from(QStringLiteral("labs"))
                                     .update(std::move(columns))
                                     .eq(QStringLiteral("owner_id"), userId)
                                     .select(QStringLiteral("*"));
    co_return co_await query.single();
}

QCoro::Task<QString> LabProfileRemoteDataSource::uploadLogo(QByteArray png)
{
    QCoro::Task<QString> upload
        = BrandingStorage::uploadPng(m_client, BrandingStorage::logoPath(currentUserId()), std::move(png), true);
    co_return co_await std::move(upload);
}

} // namespace quorvel
