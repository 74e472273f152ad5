#include "features/reports/data/report_branding_loader.h"

#include "core/backend/backend_client.h"
#include "core/backend/storage_client.h"
#include "core/database/local_file_storage.h"
#include "core/diagnostics/startup_diagnostics.h"

namespace quorvel {

ReportBrandingLoader::ReportBrandingLoader(std::shared_ptr<LocalFileStorage> files)
    : m_files(std::move(files))
{ }

QCoro::Task<std::optional<QByteArray>> ReportBrandingLoader::download(
    std::shared_ptr<BackendClient> client, std::optional<QString> path)
{
    if (!client || !path || path->isEmpty())
        co_return std::nullopt;
    try {
        const StorageBucket bucket = client->storage().from(QString::fromLatin1(kBucket));
        QCoro::Task<QByteArray> request = bucket.download(*path);
        QByteArray bytes = co_await std::move(request);
        co_return bytes;
    } catch (const std::exception &error) {
        StartupDiagnostics::log(QStringLiteral("ReportBrandingLoader.download: ") + QString::fromUtf8(error.what())
            + QStringLiteral(" (non-fatal)"));
        co_return std::nullopt;
    }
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
