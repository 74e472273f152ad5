#pragma once

#include "core/async/keep_alive.h"
#include "core/utils/errors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

// A named list of the lab's tests often ordered together ("Full Body Test" on screen). Tests are
// referred to by their exact names, in the order chosen.
struct FullBodyTemplate
{
    QString id;
    QString name;
    QStringList testNames;

    int testCount() const { return int(testNames.size()); }
    bool operator==(const FullBodyTemplate &) const = default;
};

struct FullBodyTemplateFormData
{
    QString name;
    QStringList testNames;

    bool operator==(const FullBodyTemplateFormData &) const = default;
};

class FullBodyTemplateFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

namespace full_body_failure {
inline const QString kLoad = QStringLiteral("Unable to load Full Body Test templates right now. Please try again.");
inline const QString kCreate = QStringLiteral("Unable to create this Full Body Test right now. Please try again.");
inline const QString kUpdate = QStringLiteral("Unable to save this Full Body Test right now. Please try again.");
inline const QString kDelete = QStringLiteral("Unable to delete this Full Body Test right now. Please try again.");
} // namespace full_body_failure

// The lab's bundles in one data mode, newest created first. Every operation fails only with a
// FullBodyTemplateFailure.
class FullBodyTemplateRepository
{
public:
    virtual ~FullBodyTemplateRepository() = default;
    virtual QCoro::Task<QList<FullBodyTemplate>> getTemplates() = 0;
    virtual QCoro::Task<FullBodyTemplate> createTemplate(FullBodyTemplateFormData data) = 0;
    virtual QCoro::Task<FullBodyTemplate> updateTemplate(QString id, FullBodyTemplateFormData data) = 0;
    virtual QCoro::Task<> deleteTemplate(QString id) = 0;
};

class GetFullBodyTemplatesUseCase
{
public:
    explicit GetFullBodyTemplatesUseCase(std::shared_ptr<FullBodyTemplateRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<QList<FullBodyTemplate>> operator()()
    {
        return callKeepingAlive(m_repository, &FullBodyTemplateRepository::getTemplates);
    }

private:
    std::shared_ptr<FullBodyTemplateRepository> m_repository;
};

class CreateFullBodyTemplateUseCase
{
public:
    explicit CreateFullBodyTemplateUseCase(std::shared_ptr<FullBodyTemplateRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<FullBodyTemplate> operator()(FullBodyTemplateFormData data)
    {
        return callKeepingAlive(m_repository, &FullBodyTemplateRepository::createTemplate, std::move(data));
    }

private:
    std::shared_ptr<FullBodyTemplateRepository> m_repository;
};

class UpdateFullBodyTemplateUseCase
{
public:
    explicit UpdateFullBodyTemplateUseCase(std::shared_ptr<FullBodyTemplateRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<FullBodyTemplate> operator()(QString id, FullBodyTemplateFormData data)
    {
        return callKeepingAlive(m_repository, &FullBodyTemplateRepository::updateTemplate, std::move(id), std::move(data));
    }

private:
    std::shared_ptr<FullBodyTemplateRepository> m_repository;
};

class DeleteFullBodyTemplateUseCase
{
public:
    explicit DeleteFullBodyTemplateUseCase(std::shared_ptr<FullBodyTemplateRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<> operator()(QString id)
    {
        return callKeepingAlive(m_repository, &FullBodyTemplateRepository::deleteTemplate, std::move(id));
    }

private:
    std::shared_ptr<FullBodyTemplateRepository> m_repository;
};

} // namespace quorvel
