/*
 * Tests of loading a report's branding images: the lab logo and the doctor's and technician's
 * signatures, returned as bytes. Offline they are read from the local branding folder, online they
 * are downloaded from the lab-branding storage bucket through the backend client. A missing file,
 * an error reply or a failed connection leaves that image empty rather than failing the load. A
 * path outside the lab's folder is refused before any read or request.
 */
#include "core/backend/backend_client.h"
#include "core/database/local_file_storage.h"
#include "features/reports/data/report_branding_loader.h"
#include "support/fake_http_transport.h"
#include "support/images.h"
#include "support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using test::FakeHttpTransport;

// One LocalFileStorage serves both the saved() helper and the loader, so saved images sit where
// offline loading looks.
class ReportBrandingLoaderTest : public test::AppSupportTest
{
protected:
    std::shared_ptr<LocalFileStorage> files = std::make_shared<LocalFileStorage>();
    ReportBrandingLoader loader {files};

    // An 8x4 PNG in one colour, so each image's bytes can be told apart.
    QByteArray picture(QColor colour) { return test::plainImage(QSize(8, 4), "PNG", colour); }
    // Stores the bytes under the given tag and returns the path the storage chose.
    QString saved(const QByteArray &bytes, const char *tag)
    {
        return test::runTask(files->saveBrandingImage(bytes, QString::fromLatin1(tag)));
    }
};

TEST_F(ReportBrandingLoaderTest, OfflineReadsTheBrandingFolderAndSkipsWhatIsMissing)
{
    const QByteArray logo = picture(Qt::blue);
    const QByteArray doctor = picture(Qt::red);
    ReportDetail report;
    report.doctorSignaturePath = saved(doctor, LocalFileStorage::kDoctorSignatureTag);
    report.technicianSignaturePath = saved(picture(Qt::green), LocalFileStorage::kTechnicianSignatureTag);
    // Removing the technician's file leaves its path pointing at nothing, so that image loads as
    // empty.
    ASSERT_TRUE(QFile::remove(*report.technicianSignaturePath));
    const QString logoPath = saved(logo, LocalFileStorage::kLabLogoTag);

    // Offline loading needs no client. The fields are the logo, the doctor's and the technician's
    // images, in that order.
    EXPECT_EQ(test::runTask(loader.load(nullptr, logoPath, DataMode::offline, report)),
        (ReportBranding {logo, doctor, std::nullopt}));

    // No logo path, and a path outside the branding folder, give nothing.
    const QString outside = supportFile(QStringLiteral("elsewhere.png"));
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(logo);
    file.close();
    report.doctorSignaturePath = outside;
    // With no logo path, the doctor's file outside the folder and the technician's file gone, all
    // three are empty.
    EXPECT_EQ(test::runTask(loader.load(nullptr, std::nullopt, DataMode::offline, report)), ReportBranding {});
}

TEST_F(ReportBrandingLoaderTest, OnlineDownloadsFromTheBucketAndTurnsErrorsIntoAbsence)
{
    auto transport = std::make_shared<FakeHttpTransport>();
    const QByteArray logo = picture(Qt::blue);
    // A bucket path is /storage/v1/object/lab-branding/ followed by the stored relative path.
    transport->on("GET", QStringLiteral("/storage/v1/object/lab-branding/owner/logo.png"),
        FakeHttpTransport::Reply::raw(200, logo, "image/png"));
    transport->on("GET", QStringLiteral("/storage/v1/object/lab-branding/owner/signature-1.png"),
        FakeHttpTransport::Reply::json(
            404, Json {{"statusCode", "404"}, {"error", "not_found"}, {"message", "Object not found"}}));
    transport->on("GET", QStringLiteral("/storage/v1/object/lab-branding/owner/signature-2.png"),
        FakeHttpTransport::Reply::failure(TransportErrorKind::connectionRefused));
    BackendClientOptions options;
    options.url = QStringLiteral("http://backend.test");
    options.key = QStringLiteral("publishable");
    auto client = BackendClient::create(options, transport, nullptr);

    ReportDetail report;
    report.doctorSignaturePath = QStringLiteral("owner/signature-1.png");
    report.technicianSignaturePath = QStringLiteral("owner/signature-2.png");
    // The 404 reply and the refused connection both give empty images, while one request is still
    // made per image.
    EXPECT_EQ(test::runTask(loader.load(client, QStringLiteral("owner/logo.png"), DataMode::online, report)),
        (ReportBranding {logo, std::nullopt, std::nullopt}));
    EXPECT_EQ(transport->requests().size(), 3);

    // Paths that could leave the lab's folder are refused before any request.
    transport->clearRequests();
    // The ".." segment would leave the lab's folder, so no request is sent.
    report.doctorSignaturePath = QStringLiteral("owner/../other/signature.png");
    report.technicianSignaturePath.reset();
    EXPECT_EQ(test::runTask(loader.load(client, std::nullopt, DataMode::online, report)), ReportBranding {});
    EXPECT_TRUE(transport->requests().isEmpty());

    // Online loading without a client throws, even though here no image would be requested.
    EXPECT_THROW(test::runTask(loader.load(nullptr, std::nullopt, DataMode::online, report)), std::logic_error);
}

} // namespace
} // namespace quorvel
