#pragma once

#include "core/async/keep_alive.h"
#include "core/utils/errors.h"

#include <QDateTime>
#include <QList>
#include <QRgb>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// A named branding preset for the lab's reports. Each set field replaces the matching report
// setting of the lab profile; at most one template is active (`isDefault`).
struct ReportTemplate
{
    QString id;
    QString name;
    bool isDefault = false;
    std::optional<QString> footerText;
    std::optional<QString> disclaimerText;
    std::optional<bool> showTestPrice; // none: as the lab profile says
    bool showSignatureArea = true;
    std::optional<QString> accentColorHex;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const ReportTemplate &) const = default;
};

struct ReportTemplateFormData
{
    QString name;
    std::optional<QString> footerText;
    std::optional<QString> disclaimerText;
    std::optional<bool> showTestPrice;
    bool showSignatureArea = true;
    std::optional<QString> accentColorHex;

    bool operator==(const ReportTemplateFormData &) const = default;
};

class ReportTemplateFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

namespace report_template_failure {
inline const QString kLoad = QStringLiteral("Unable to load report templates right now. Please try again.");
inline const QString kCreate = QStringLiteral("Unable to create this template right now. Please try again.");
inline const QString kUpdate = QStringLiteral("Unable to save this template right now. Please try again.");
inline const QString kDelete = QStringLiteral("Unable to delete this template right now. Please try again.");
inline const QString kActivate = QStringLiteral("Unable to activate this template right now. Please try again.");
} // namespace report_template_failure

// The reports' built-in accent, the brand blue.
inline constexpr QRgb kBuiltInReportAccent = 0xFF1E6BF1;

// The accent a report uses for a template's colour text: trimmed, one leading "#" dropped, then
// exactly six hexadecimal digits (red, green, blue); anything else gives the built-in accent.
QRgb reportAccentColor(const std::optional<QString> &hex);

// The active template of a list in display order: the first one flagged, or none.
std::optional<ReportTemplate> activeTemplateIn(const QList<ReportTemplate> &templates);

// The lab's templates in one data mode. Every operation fails only with a ReportTemplateFailure.
class ReportTemplateRepository
{
public:
    virtual ~ReportTemplateRepository() = default;
    // Newest created first.
    virtual QCoro::Task<QList<ReportTemplate>> getTemplates() = 0;
    // Not active, also as the lab's only template.
    virtual QCoro::Task<ReportTemplate> createTemplate(ReportTemplateFormData data) = 0;
    // Keeps the active flag as stored.
    virtual QCoro::Task<ReportTemplate> updateTemplate(QString id, ReportTemplateFormData data) = 0;
    virtual QCoro::Task<> deleteTemplate(QString id) = 0;
    // Every other template loses the flag; this one, now active, comes back.
    virtual QCoro::Task<ReportTemplate> setDefaultTemplate(QString id) = 0;
};

class GetReportTemplatesUseCase
{
public:
    explicit GetReportTemplatesUseCase(std::shared_ptr<ReportTemplateRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<QList<ReportTemplate>> operator()()
    {
        return callKeepingAlive(m_repository, &ReportTemplateRepository::getTemplates);
    }

private:
    std::shared_ptr<ReportTemplateRepository> m_repository;
};

class CreateReportTemplateUseCase
{
public:
    explicit CreateReportTemplateUseCase(std::shared_ptr<ReportTemplateRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<ReportTemplate> operator()(ReportTemplateFormData data)
    {
        return callKeepingAlive(m_repository, &ReportTemplateRepository::createTemplate, std::move(data));
    }

private:
    std::shared_ptr<ReportTemplateRepository> m_repository;
};

class UpdateReportTemplateUseCase
{
public:
    explicit UpdateReportTemplateUseCase(std::shared_ptr<ReportTemplateRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<ReportTemplate> operator()(QString id, ReportTemplateFormData data)
    {
        return callKeepingAlive(m_repository, &ReportTemplateRepository::updateTemplate, std::move(id), std::move(data));
    }

private:
    std::shared_ptr<ReportTemplateRepository> m_repository;
};

class DeleteReportTemplateUseCase
{
public:
    explicit DeleteReportTemplateUseCase(std::shared_ptr<ReportTemplateRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<> operator()(QString id)
    {
        return callKeepingAlive(m_repository, &ReportTemplateRepository::deleteTemplate, std::move(id));
    }

private:
    std::shared_ptr<ReportTemplateRepository> m_repository;
};

class SetDefaultReportTemplateUseCase
{
public:
    explicit SetDefaultReportTemplateUseCase(std::shared_ptr<ReportTemplateRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<ReportTemplate> operator()(QString id)
    {
        return callKeepingAlive(m_repository, &ReportTemplateRepository::setDefaultTemplate, std::move(id));
    }

private:
    std::shared_ptr<ReportTemplateRepository> m_repository;
};

} // namespace quorvel
