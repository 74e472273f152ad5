#include "features/lab_profile/data/lab_profile_repository_impl.h"

#include "core/backend/repository_failures.h"
#include "core/utils/image_processor.h"

namespace quorvel {

namespace {

// Every failure but the repository's own reads the operation's sentence, online too.
QCoro::Task<LabProfile> guarded(QCoro::Task<LabProfile> work, RepositoryOperation where, QString fallback, bool online)
{
    return guardRepository<LabProfileFailure>(
        std::move(work), where, std::move(fallback), online, BackendMessages::replaced);
}

constexpr const char *kRemote = "LabProfileRepositoryImpl";
constexpr const char *kLocal = "LabProfileLocalRepositoryImpl";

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
    return guarded(fetchProfile(), {kRemote, "getCurrentLabProfile"}, lab_profile::kLoadFailed, true);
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
        {kRemote, "updateReportSettings"}, lab_profile::kSaveFailed, true);
}

QCoro::Task<LabProfile> LabProfileRepositoryImpl::uploadLogo(QByteArray bytes)
{
    return guarded(storeLogo(std::move(bytes)), {kRemote, "uploadLogo"}, lab_profile::kUploadFailed, true);
}

QCoro::Task<LabProfile> LabProfileRepositoryImpl::removeLogo()
{
    return guarded(
        updateColumns(Json {{"logo_path", nullptr}}), {kRemote, "removeLogo"}, lab_profile::kRemoveFailed, true);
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
    return guarded(fetchProfile(), {kLocal, "getCurrentLabProfile"}, lab_profile::kLoadFailed, false);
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
        {kLocal, "updateReportSettings"}, lab_profile::kSaveFailed, false);
}

QCoro::Task<LabProfile> LabProfileLocalRepositoryImpl::uploadLogo(QByteArray bytes)
{
    return guarded(storeLogo(std::move(bytes)), {kLocal, "uploadLogo"}, lab_profile::kUploadFailed, false);
}

QCoro::Task<LabProfile> LabProfileLocalRepositoryImpl::removeLogo()
{
    return guarded(
        updateColumns(Json {{"logo_path", nullptr}}), {kLocal, "removeLogo"}, lab_profile::kRemoveFailed, false);
}

} // namespace quorvel
