#include "features/lab_profile/data/lab_profile_repository_impl.h"

#include "core/utils/image_processor.h"

#include <QDebug>

namespace quorvel {

namespace {

// Awaits `work`, passing a LabProfileFailure through and turning anything else into `fallback`.
QCoro::Task<LabProfile> guarded(QCoro::Task<LabProfile> work, QString fallback)
{
    try {
        co_return co_await std::move(work);
    } catch (const LabProfileFailure &) {
        throw;
    } catch (const std::exception &e) {
        qDebug().noquote() << "LabProfile operation failed:" << e.what();
        throw LabProfileFailure(fallback);
    }
}

} // namespace

// --- online ---------------------------------------------------------------------------------

LabProfileRepositoryImpl::LabProfileRepositoryImpl(std::shared_ptr<LabProfileRemoteSource> source, Clock &clock)
    : m_source(std::move(source))
    , m_clock(clock)
{ }

LabProfile LabProfileRepositoryImpl::profileFromRow(const Json &row)
{
    LabProfile profile = lab_profile::textsFromRow(row);
    auto it = row.find("show_test_price");
    profile.showTestPrice = it == row.end() || !it->is_boolean() || it->get<bool>();
    return profile;
}

QCoro::Task<LabProfile> LabProfileRepositoryImpl::getCurrentLabProfile()
{
    return guarded(fetchProfile(), lab_profile::kLoadFailed);
}

QCoro::Task<LabProfile> LabProfileRepositoryImpl::fetchProfile()
{
    const QString userId = co_await m_source->requireUserId();
    // A new account's row is created by the backend and may show up a moment later.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (auto row = co_await m_source->fetchRow(userId))
            co_return profileFromRow(*row);
        if (attempt < kAttempts)
            co_await m_clock.sleep(kRetryDelay);
    }
    throw LabProfileFailure(lab_profile::kRemoteMissing);
}

QCoro::Task<LabProfile> LabProfileRepositoryImpl::updateColumns(Json columns)
{
    co_return profileFromRow(co_await m_source->updateLabProfile(std::move(columns)));
}

QCoro::Task<LabProfile> LabProfileRepositoryImpl::storeLogo(QByteArray bytes)
{
    const QByteArray png = co_await ImageProcessor::processForReport(std::move(bytes));
    const QString path = co_await m_source->uploadLogo(png);
    // Built outside the co_await expression: GCC 12 rejects initializer lists inside one.
    Json columns = Json::object();
    columns["logo_path"] = path;
    co_return profileFromRow(co_await m_source->updateLabProfile(std::move(columns)));
}

QCoro::Task<LabProfile> LabProfileRepositoryImpl::updateReportSettings(
    QString address, QString email, QString phone, QString disclaimer, QString footer, bool showTestPrice)
{
    return guarded(updateColumns(lab_profile::reportSettingsColumns(
                       address, email, phone, disclaimer, footer, Json(showTestPrice))),
        lab_profile::kSaveFailed);
}

QCoro::Task<LabProfile> LabProfileRepositoryImpl::uploadLogo(QByteArray bytes)
{
    return guarded(storeLogo(std::move(bytes)), lab_profile::kUploadFailed);
}

QCoro::Task<LabProfile> LabProfileRepositoryImpl::removeLogo()
{
    return guarded(updateColumns(Json {{"logo_path", nullptr}}), lab_profile::kRemoveFailed);
}

// --- offline --------------------------------------------------------------------------------

LabProfileLocalRepositoryImpl::LabProfileLocalRepositoryImpl(std::shared_ptr<LabProfileLocalSource> source)
    : m_source(std::move(source))
{ }

LabProfile LabProfileLocalRepositoryImpl::profileFromRow(const Json &row)
{
    LabProfile profile = lab_profile::textsFromRow(row);
    auto it = row.find("show_test_price");
    profile.showTestPrice = it == row.end() || !it->is_number() || it->get<double>() != 0;
    return profile;
}

QCoro::Task<LabProfile> LabProfileLocalRepositoryImpl::getCurrentLabProfile()
{
    return guarded(fetchProfile(), lab_profile::kLoadFailed);
}

QCoro::Task<LabProfile> LabProfileLocalRepositoryImpl::fetchProfile()
{
    auto row = co_await m_source->fetchCurrentLabRow();
    if (!row)
        throw LabProfileFailure(lab_profile::kLocalMissing);
    co_return profileFromRow(*row);
}

QCoro::Task<LabProfile> LabProfileLocalRepositoryImpl::updateColumns(Json columns)
{
    co_return profileFromRow(co_await m_source->updateLabProfile(std::move(columns)));
}

QCoro::Task<LabProfile> LabProfileLocalRepositoryImpl::storeLogo(QByteArray bytes)
{
    const QByteArray png = co_await ImageProcessor::processForReport(std::move(bytes));
    const QString path = co_await m_source->saveLogoFile(png);
    Json columns = Json::object();
    columns["logo_path"] = path;
    co_return profileFromRow(co_await m_source->updateLabProfile(std::move(columns)));
}

QCoro::Task<LabProfile> LabProfileLocalRepositoryImpl::updateReportSettings(
    QString address, QString email, QString phone, QString disclaimer, QString footer, bool showTestPrice)
{
    return guarded(updateColumns(lab_profile::reportSettingsColumns(
                       address, email, phone, disclaimer, footer, Json(showTestPrice ? 1 : 0))),
        lab_profile::kSaveFailed);
}

QCoro::Task<LabProfile> LabProfileLocalRepositoryImpl::uploadLogo(QByteArray bytes)
{
    return guarded(storeLogo(std::move(bytes)), lab_profile::kUploadFailed);
}

QCoro::Task<LabProfile> LabProfileLocalRepositoryImpl::removeLogo()
{
    return guarded(updateColumns(Json {{"logo_path", nullptr}}), lab_profile::kRemoveFailed);
}

} // namespace quorvel
