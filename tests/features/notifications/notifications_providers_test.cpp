// The notification use cases as the container gives them: offline they answer with the failed
// record and never touch the backend; they follow the data mode and the signed-in lab.

#include "core/auth/data_mode.h"
#include "core/config/supabase_bootstrap.h"
#include "features/notifications/presentation/notifications_providers.h"

#include "core/backend/backend_test_support.h"
#include "core/backend/qt_http_transport.h"
#include "support/test_backend.h"
#include "support/test_support.h"

using namespace quorvel;

namespace {

class NotificationsProvidersTest : public test::BackendClientTest
{
protected:
    void SetUp() override
    {
        BackendClientTest::SetUp();
        container.overrideWithValue(supabaseClientProvider, makeClient());
    }

    // Each use case, as a caller reads it at the moment of sending: the record it answered
    // with, or the failure it raised.
    QStringList sendAll()
    {
        auto registration = container.read(sendPatientRegistrationSmsUseCaseProvider);
        auto reportReady = container.read(sendReportReadySmsUseCaseProvider);
        auto whatsApp = container.read(sendWhatsAppReportUseCaseProvider);
        QStringList outcomes;
        outcomes << outcomeOf((*registration)({QStringLiteral("Lab"), QStringLiteral("PT-00001"), QStringLiteral("p-1"),
            QStringLiteral("Asha"), QStringLiteral("+15550100"), {QStringLiteral("CBC")}}));
        outcomes << outcomeOf((*reportReady)({QStringLiteral("Lab"), QStringLiteral("PT-00001"), QStringLiteral("p-1"),
            QStringLiteral("Asha"), QStringLiteral("+15550100"), std::nullopt}));
        outcomes << outcomeOf((*whatsApp)({QStringLiteral("Caption"), QStringLiteral("PT-00001_CBC_report.pdf"),
            std::nullopt, QByteArray("%PDF"), QStringLiteral("+15550100"), QStringLiteral("r-1")}));
        return outcomes;
    }

    static QString outcomeOf(QCoro::Task<NotificationRecord> send)
    {
        try {
            const NotificationRecord record = test::runTask(std::move(send));
            return notificationStatusText(record.status) + QStringLiteral(": ")
                + record.errorMessage.value_or(QString());
        } catch (const NotificationFailure &failure) {
            return QStringLiteral("raised: ") + failure.message();
        }
    }

    AppContainer container;
};

} // namespace

TEST_F(NotificationsProvidersTest, OfflineEverySendFailsWithTheOfflineMessageAndNothingIsRequested)
{
    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    const QString offline
        = QStringLiteral("Failed: SMS/WhatsApp delivery requires Online Mode — not available in Offline Mode.");
    EXPECT_EQ(sendAll(), QStringList({offline, offline, offline}));
    EXPECT_TRUE(transport->requests().isEmpty());
    EXPECT_FALSE(container.isBuilt(supabaseClientProvider)) << "offline the backend client is not even read";
}

TEST_F(NotificationsProvidersTest, AChangeOfModeRebuildsTheRepositoryAndTheUseCases)
{
    const auto online = container.read(sendPatientRegistrationSmsUseCaseProvider);
    EXPECT_NE(
        dynamic_cast<NotificationRepositoryImpl *>(container.read(notificationRepositoryProvider).get()), nullptr);

    container.read(activeDataModeProvider)->setMode(DataMode::offline);
    EXPECT_NE(container.read(sendPatientRegistrationSmsUseCaseProvider), online);
    EXPECT_NE(
        dynamic_cast<NoopNotificationRepository *>(container.read(notificationRepositoryProvider).get()), nullptr);

    container.read(activeDataModeProvider)->setMode(DataMode::online);
    // Online again, and signed out: no attempt can be recorded, so nothing goes out.
    const QString noSession = QStringLiteral("raised: No active session. Please log in again.");
    EXPECT_EQ(sendAll(), QStringList({noSession, noSession, noSession}));
    EXPECT_TRUE(transport->requests().isEmpty());
}

#ifdef QUORVEL_WITH_BACKEND

TEST_F(NotificationsProvidersTest, RowsBelongToTheLabSignedInAtTheTimeOfSending)
{
    auto &backend = backend::testing::BackendFixture::instance();
    const auto first = backend.createUser("First Lab");
    const auto second = backend.createUser("Second Lab");
    AppContainer run;
    auto client = test::onlineClient(&first);
    run.overrideWithValue(supabaseClientProvider, client);
    const auto send = [&run] {
        auto useCase = run.read(sendReportReadySmsUseCaseProvider);
        return test::runTask((*useCase)({QStringLiteral("Lab"), QStringLiteral("PT-00001"), std::nullopt,
            QStringLiteral("Asha"), QStringLiteral("+15550100"), std::nullopt}));
    };
    const auto countFor = [&backend](const backend::testing::TestUser &user) {
        return backend
            .adminQuery("select count(*) as n from public.notifications where owner_id = $1::uuid and status = 'Sent'",
                {user.id})
            .at(0)
            .at("n")
            .get<std::string>();
    };

    EXPECT_EQ(send().status, NotificationStatus::sent);
    const auto before = run.read(notificationRemoteDataSourceProvider);
    test::runTask(client->auth().signOut());
    test::runTask(client->auth().signInWithPassword(
        QString::fromStdString(second.email), QString::fromStdString(second.password)));
    EXPECT_NE(run.read(notificationRemoteDataSourceProvider), before) << "rebuilt for the new session";
    EXPECT_EQ(send().status, NotificationStatus::sent);

    EXPECT_EQ(countFor(first), "1");
    EXPECT_EQ(countFor(second), "1");
    EXPECT_EQ(backend.recordedMessages(second.id).size(), 1u);
}

#endif
