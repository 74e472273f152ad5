#include "features/reports/data/report_branding_loader.h"

#include "core/backend/backend_client.h"
#include "core/backend/branding_storage.h"
#include "core/database/local_file_storage.h"

namespace quorvel {

ReportBrandingLoader::ReportBrandingLoader(std::shared_ptr<LocalFileStorage> files)
    : m_files(std::move(files))
{ }

QCoro::Task<std::optional<QByteArray>> ReportBrandingLoader::download(
    std::shared_ptr<BackendClient> client, std::optional<QString> path)
{
    QCoro::Task<std::optional<QByteArray>> downloading
        = BrandingStorage::downloadOrNone(std::move(client), std::move(path), QStringLiteral("ReportBrandingLoader"));
    co_return co_await std::move(downloading);
}

QCoro::Task<ReportBranding> ReportBrandingLoader::load(
    std::shared_ptr<BackendClient> client, std::optional<QString> logoPath, DataMode mode, ReportDetail report)
{
    // The three are started before any is awaited, so downloads run side by side.
    if (mode == DataMode::online) {
        if (!client)
            throw std::logic_error("ReportBrandingLoader.load: no backend client in online mode");
        QCoro::Task<std::optional<QByteArray>> logo = download(client, logoPath);
        QCoro::Task<std::optional<QByteArray>> doctor = download(client, report.doctorSignaturePath);
        QCoro::Task<std::optional<QByteArray>> technician = download(client, report.technicianSignaturePath);
        ReportBranding branding;
        branding.logo = co_await std::move(logo);
        branding.doctorSignature = co_await std::move(doctor);
        branding.technicianSignature = co_await std::move(technician);
        co_return branding;
    }
    QCoro::Task<std::optional<QByteArray>> logo = m_files->readBrandingImage(logoPath);
    QCoro::Task<std::optional<QByteArray>> doctor = m_files->readBrandingImage(report.doctorSignaturePath);
    QCoro::Task<std::optional<QByteArray>> technician = m_files->readBrandingImage(report.technicianSignaturePath);
    ReportBranding branding;
    branding.logo = co_await std::move(logo);
    branding.doctorSignature = co_await std::move(doctor);
    branding.technicianSignature = co_await std::move(technician);
    co_return branding;
}

} // namespace quorvel
