#pragma once

#include "core/auth/data_mode.h"
#include "features/reports/domain/report_detail.h"

#include <QByteArray>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class BackendClient;
class LocalFileStorage;

// The pictures of one report document, each as stored (PNG), each absent when it cannot be had.
struct ReportBranding
{
    std::optional<QByteArray> logo;
    std::optional<QByteArray> doctorSignature;
    std::optional<QByteArray> technicianSignature;

    bool operator==(const ReportBranding &) const = default;
};

// Loads a report's logo and signatures from the branding folder (offline) or the `lab-branding`
// bucket (online). Nothing is cached: every document loads its pictures afresh.
class ReportBrandingLoader
{
public:
    explicit ReportBrandingLoader(std::shared_ptr<LocalFileStorage> files);

    // Never fails for a missing or unreadable picture; fails only in online mode without a client.
    QCoro::Task<ReportBranding> load(
        std::shared_ptr<BackendClient> client, std::optional<QString> logoPath, DataMode mode, ReportDetail report);

    // The object's bytes, or none for no path or any error of the download.
    static QCoro::Task<std::optional<QByteArray>> download(
        std::shared_ptr<BackendClient> client, std::optional<QString> path);

    static constexpr const char *kBucket = "lab-branding";

private:
    std::shared_ptr<LocalFileStorage> m_files;
};

} // namespace quorvel
