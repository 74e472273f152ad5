#include "features/lab_profile/presentation/lab_logo_reader.h"

#include "core/async/shared_task.h"
#include "core/auth/data_mode.h"
#include "core/backend/branding_storage.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/local_file_storage.h"

namespace quorvel {

namespace {

class BrandingFolderLogoReader final : public LabLogoReader
{
public:
    explicit BrandingFolderLogoReader(std::shared_ptr<LocalFileStorage> files)
        : m_files(std::move(files))
    { }

    QCoro::Task<std::optional<QByteArray>> read(std::optional<QString> logoPath) override
    {
        // The storage refuses any path outside the branding folder.
        std::shared_ptr<LocalFileStorage> files = m_files;
        QCoro::Task<std::optional<QByteArray>> reading = files->readBrandingImage(std::move(logoPath));
        co_return co_await std::move(reading);
    }

private:
    std::shared_ptr<LocalFileStorage> m_files;
};

class BucketLogoReader final : public LabLogoReader
{
public:
    explicit BucketLogoReader(std::shared_ptr<BackendClient> client)
        : m_client(std::move(client))
    { }

    QCoro::Task<std::optional<QByteArray>> read(std::optional<QString> logoPath) override
    {
        return BrandingStorage::downloadOrNone(m_client, std::move(logoPath), QStringLiteral("LabLogoReader"));
    }

private:
    std::shared_ptr<BackendClient> m_client;
};

} // namespace

const Provider<LabLogoReader> labLogoReaderProvider(
    "labLogoReaderProvider", [](AppContainer &c) -> std::shared_ptr<LabLogoReader> {
        if (watchDataMode(c) == DataMode::offline)
            return std::make_shared<BrandingFolderLogoReader>(c.read(localFileStorageProvider));
        std::shared_ptr<BackendClient> client;
        try {
            client = c.read(supabaseClientProvider);
        } catch (...) {
            // No backend client yet: no picture, and the product mark stays.
        }
        return std::make_shared<BucketLogoReader>(client);
    });

LabLogoPicture::LabLogoPicture(AppContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(container)
{ }

void LabLogoPicture::follow(const std::optional<QString> &logoPath)
{
    if (m_following && logoPath == m_path)
        return;
    m_following = true;
    m_path = logoPath;
    m_bytes.reset();
    const quint64 generation = ++m_generation;
    if (!logoPath)
        return;
    std::shared_ptr<LabLogoReader> reader;
    try {
        reader = m_container.read(labLogoReaderProvider);
    } catch (...) {
        return;
    }
    fireAndForget(
        read(QPointer<LabLogoPicture>(this), reader, logoPath, generation), QStringLiteral("LabLogoPicture: read"));
}

QCoro::Task<> LabLogoPicture::read(QPointer<LabLogoPicture> self, std::shared_ptr<LabLogoReader> reader,
    std::optional<QString> logoPath, quint64 generation)
{
    QCoro::Task<std::optional<QByteArray>> reading = reader->read(std::move(logoPath));
    std::optional<QByteArray> bytes = co_await std::move(reading);
    // Only the read of the path followed now decides the picture.
    if (!self || self->m_generation != generation)
        co_return;
    self->m_bytes = std::move(bytes);
    Q_EMIT self->changed();
}

} // namespace quorvel
