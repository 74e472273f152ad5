#pragma once

#include "core/async/clock.h"
#include "features/lab_profile/domain/lab_profile_repository.h"

#include <chrono>
#include <functional>

namespace quorvel {

// What the online repository needs of the backend (implemented over the backend client).
class LabProfileRemoteSource
{
public:
    virtual ~LabProfileRemoteSource() = default;
    // The signed-in user's id; fails with LabProfileFailure when nobody is signed in.
    virtual QCoro::Task<QString> requireUserId() = 0;
    // The account's `labs` row, or none.
    virtual QCoro::Task<std::optional<Json>> fetchRow(QString userId) = 0;
    // Updates the given columns of the account's row and returns the whole row.
    virtual QCoro::Task<Json> updateLabProfile(Json columns) = 0;
    // Stores the PNG as the account's logo object and returns its path.
    virtual QCoro::Task<QString> uploadLogo(QByteArray png) = 0;
};

// What the offline repository needs of the local database.
class LabProfileLocalSource
{
public:
    virtual ~LabProfileLocalSource() = default;
    virtual QCoro::Task<std::optional<Json>> fetchCurrentLabRow() = 0;
    virtual QCoro::Task<Json> updateLabProfile(Json columns) = 0;
    // Writes a new branding file for the logo and returns its full path.
    virtual QCoro::Task<QString> saveLogoFile(QByteArray png) = 0;
};

class LabProfileRepositoryImpl final : public LabProfileRepository
{
public:
    explicit LabProfileRepositoryImpl(std::shared_ptr<LabProfileRemoteSource> source, Clock &clock = Clock::system());

    QCoro::Task<LabProfile> getCurrentLabProfile() override;
    QCoro::Task<LabProfile> updateReportSettings(
        QString address, QString email, QString phone, QString disclaimer, QString footer, bool showTestPrice) override;
    QCoro::Task<LabProfile> uploadLogo(QByteArray bytes) override;
    QCoro::Task<LabProfile> removeLogo() override;

    static LabProfile profileFromRow(const Json &row);

    static constexpr int kAttempts = 3;
    static constexpr std::chrono::milliseconds kRetryDelay {400};

private:
    QCoro::Task<LabProfile> fetchProfile();
    QCoro::Task<LabProfile> updateColumns(Json columns);
    QCoro::Task<LabProfile> storeLogo(QByteArray bytes);

    std::shared_ptr<LabProfileRemoteSource> m_source;
    Clock &m_clock;
};

class LabProfileLocalRepositoryImpl final : public LabProfileRepository
{
public:
    explicit LabProfileLocalRepositoryImpl(std::shared_ptr<LabProfileLocalSource> source);

    QCoro::Task<LabProfile> getCurrentLabProfile() override;
    QCoro::Task<LabProfile> updateReportSettings(
        QString address, QString email, QString phone, QString disclaimer, QString footer, bool showTestPrice) override;
    QCoro::Task<LabProfile> uploadLogo(QByteArray bytes) override;
    QCoro::Task<LabProfile> removeLogo() override;

    static LabProfile profileFromRow(const Json &row);

private:
    QCoro::Task<LabProfile> fetchProfile();
    QCoro::Task<LabProfile> updateColumns(Json columns);
    QCoro::Task<LabProfile> storeLogo(QByteArray bytes);

    std::shared_ptr<LabProfileLocalSource> m_source;
};

} // namespace quorvel
