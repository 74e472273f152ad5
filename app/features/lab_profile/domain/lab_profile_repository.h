#pragma once

#include "features/lab_profile/domain/lab_profile.h"

#include <QByteArray>

#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

// One implementation per data mode; every operation fails only with LabProfileFailure.
class LabProfileRepository
{
public:
    virtual ~LabProfileRepository() = default;

    virtual QCoro::Task<LabProfile> getCurrentLabProfile() = 0;
    virtual QCoro::Task<LabProfile> updateReportSettings(
        QString address, QString email, QString phone, QString disclaimer, QString footer, bool showTestPrice)
        = 0;
    virtual QCoro::Task<LabProfile> uploadLogo(QByteArray bytes) = 0;
    virtual QCoro::Task<LabProfile> removeLogo() = 0;
};

class GetCurrentLabProfileUseCase
{
public:
    explicit GetCurrentLabProfileUseCase(std::shared_ptr<LabProfileRepository> repository)
        : m_repository(std::move(repository))
    { }
    QCoro::Task<LabProfile> operator()() { return m_repository->getCurrentLabProfile(); }

private:
    std::shared_ptr<LabProfileRepository> m_repository;
};

} // namespace quorvel
