#include "features/mode_switch/presentation/sync_status_card.h"

#include "core/database/database_test_support.h"
#include "core/di/clock_provider.h"
#include "core/storage/in_memory_secure_store.h"
#include "core/sync/sync_outbox.h"
#include "core/sync/sync_service.h"
#include "core/utils/date_time.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/primary_button.h"
#include "features/auth/presentation/auth_providers.h"
#include "features/auth/presentation/sync_sign_in_dialog.h"

#include "support/fake_http_transport.h"
#include "support/recording_audit.h"
#include "support/ui_test.h"

#include <QLabel>

namespace sync_status_card_test {

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

const QString kOwner = QStringLiteral("0b7c6a7e-1111-4111-8111-111111111111");

// The offline-sync function as a PC sees it when all goes well: a token on enrolment, every
// pushed item applied, the lab told to stay offline.
FakeHttpTransport::Reply healthyServer(const HttpRequest &request)
{
    const Json body = Json::parse(request.body.toStdString());
    const std::string action = body.value("action", std::string());
    if (action == "enroll")
        return FakeHttpTransport::Reply::json(200, Json {{"success", true}, {"syncToken", std::string(43, 'T')}});
    if (action == "push") {
        Json results = Json::array();
        for (const Json &item : body["items"])
            results.push_back(Json {{"itemId", item["itemId"]}, {"result", "applied"}});
        return FakeHttpTransport::Reply::json(200, Json {{"success", true}, {"results", results}});
    }
    return FakeHttpTransport::Reply::json(200, Json {{"success", true}, {"mode", "offline"}});
}

// The lab's sign-in as the card's dialog reaches it: while it runs the lab is signed in (the
// user token is there) and the PC enrols; then the session ends again.
class ScriptedSyncSignIn : public SyncSignInService
{
public:
    ScriptedSyncSignIn(AppContainer &container, std::optional<QString> &userToken)
        : SyncSignInService(container, {})
        , m_container(container)
        , m_userToken(userToken)
    { }
    QCoro::Task<> renewSyncAccess(QString email, QString password) override
    {
        seen << email << password;
        if (failure)
            throw SyncSignInFailure(*failure);
        m_userToken = QStringLiteral("user-access-token");
        auto record = m_container.read(offlineOwnerProvider)->record();
        QCoro::Task<SyncSession> enrolling = m_container.read(syncServiceProvider)->openSession(*record, true);
        co_await std::move(enrolling);
        m_userToken.reset();
    }
    QStringList seen;
    std::optional<QString> failure;

private:
    AppContainer &m_container;
    std::optional<QString> &m_userToken;
};

class SyncStatusCardTest : public UiFixture<LocalDatabaseTest>
{
protected:
    void SetUp() override
    {
        UiFixture<LocalDatabaseTest>::SetUp();
        SyncOutbox::setClockForTesting(&clock);
        container.overrideWithValue<Clock>(clockProvider, std::shared_ptr<Clock>(&clock, [](Clock *) {}));
        recordAuditInto(container, audit);
        http->setFallback(healthyServer);
        container.overrideWith(syncServiceProvider, [this](AppContainer &) {
            SyncService::Dependencies deps;
            deps.transport = std::make_shared<HttpSyncTransport>(http, clock, [] {
                return SyncEndpoint {QStringLiteral("https://lab.test"), QStringLiteral("key")};
            });
            deps.credentials = std::make_shared<SyncCredentialStore>(store, clock);
            deps.userToken
                = [this](QString) -> QCoro::Task<std::optional<QString>> { return userTokenTask(userToken); };
            deps.clock = &clock;
            return std::make_shared<SyncService>(std::move(deps));
        });
    }
    void TearDown() override
    {
        closeWindow();
        m_card = nullptr;
        SyncOutbox::setClockForTesting(nullptr);
        UiFixture<LocalDatabaseTest>::TearDown();
    }

    static QCoro::Task<std::optional<QString>> userTokenTask(std::optional<QString> token) { co_return token; }

    void setOwner()
    {
        container.read(offlineOwnerProvider)->set(OfflineOwnerRecord {kOwner, QStringLiteral("pc-1"), clock.now()});
    }

    SyncStatusCard *showCard()
    {
        NavigatorWindow &w = openWindow(QSize(800, 900));
        m_card = new SyncStatusCard(container, w.home());
        auto *layout = new QVBoxLayout(w.home());
        layout->addWidget(m_card);
        layout->addStretch();
        // The status may be read at once; the card is shown by the event loop after it.
        EXPECT_TRUE(processEventsUntil([&] {
            return m_card->isVisible() && (!m_card->switches().isEmpty() || m_card->failureLabel()->isVisible());
        }));
        return m_card;
    }

    // Presses "Sync now" and waits for the run and the re-read status.
    void syncNow()
    {
        QTest::mouseClick(m_card->syncButton(), Qt::LeftButton);
        EXPECT_TRUE(processEventsUntil([&] { return !m_card->isSyncing() && !m_card->switches().isEmpty(); }));
    }

    MessageKind messageKind() { return window()->navigator()->messenger()->currentKind(); }

    // The sign-in for sync on show, if any (a closed one may linger until it is deleted).
    SyncSignInDialog *shownSignIn() const
    {
        for (SyncSignInDialog *dialog : window()->navigator()->findChildren<SyncSignInDialog *>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }

    void insertRow(const QString &channel, const QString &status)
    {
        static int seq = 0;
        ++seq;
        openShared()->execute(QStringLiteral("insert into sync_outbox (seq, item_id, owner_id, channel, entity_type, "
                                             "entity_id, op, payload_json, client_ts, status, created_at) values "
                                             "(?, ?, ?, ?, 'x', ?, 'event', '{}', '2025-01-05T15:00:00Z', ?, 't')"),
            {seq, QStringLiteral("item-%1").arg(seq), kOwner, channel, QStringLiteral("e-%1").arg(seq), status});
    }

    FakeClock clock;
    FakeClock messageClock; // the floating messages' time, where a test keeps it apart from the sync's
    AppContainer container;
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();

public: // arranged by the cases of a table
    std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>(clock);
    std::optional<QString> userToken = QStringLiteral("user-access-token");
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    SyncStatusCard *m_card = nullptr;
};

TEST(SyncStatusCardAgo, AgesAreWholeUnitsRoundedDown)
{
    const QDateTime now(QDate(2025, 1, 5), QTime(12, 0), Qt::UTC);
    const std::vector<std::pair<qint64, const char *>> cases {{0, "just now"}, {59, "just now"}, {-300, "just now"},
        {60, "1 min ago"}, {59 * 60 + 59, "59 min ago"}, {61 * 60, "1 hour ago"}, {2 * 3600, "2 hours ago"},
        {23 * 3600 + 3599, "23 hours ago"}, {47 * 3600, "1 day ago"}, {48 * 3600, "2 days ago"}};
    for (const auto &[seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(SyncStatusCard::ago(now.addSecs(-seconds), now), QString::fromUtf8(text));
    }
}

TEST_F(SyncStatusCardTest, AFreshPcShowsOnlyNotSyncedYetTheSwitchesAndTheButton)
{
    showCard();
    EXPECT_EQ(m_card->statusLines(), QStringList {QStringLiteral("Not synced yet.")});
    EXPECT_EQ(m_card->messageLabel(), nullptr);
    ASSERT_EQ(m_card->switches().size(), 3);
    for (AppSwitch *s : m_card->switches())
        EXPECT_TRUE(s->isOn());
    EXPECT_EQ(m_card->syncButton()->text(), QStringLiteral("Sync now"));
    EXPECT_TRUE(m_card->syncButton()->isEnabled());
}

TEST_F(SyncStatusCardTest, CountsAndTheLastMessageFollowTheState)
{
    for (int i = 0; i < 3; ++i)
        insertRow(QStringLiteral("report_verification"), QStringLiteral("pending"));
    insertRow(QStringLiteral("billing"), QStringLiteral("pending"));
    insertRow(QStringLiteral("billing"), QStringLiteral("pending"));
    insertRow(QStringLiteral("audit"), QStringLiteral("failed"));
    insertRow(QStringLiteral("heartbeat"), QStringLiteral("pending"));
    runTask(SyncOutbox::writeState(QStringLiteral("last_success_at"), toIsoUtc(clock.now().addSecs(-61 * 60))));
    runTask(SyncOutbox::writeState(QStringLiteral("last_message"), QStringLiteral("Sent 2 item(s).")));
    showCard();
    EXPECT_EQ(m_card->statusLines(),
        (QStringList {QStringLiteral("Last synced 1 hour ago."), QStringLiteral("3 item(s) waiting to be sent."),
            QStringLiteral("2 item(s) on hold because that kind of sharing is switched off."),
            QStringLiteral("1 item(s) were refused by the server and are kept on this PC.")}));
    ASSERT_NE(m_card->messageLabel(), nullptr);
    EXPECT_EQ(m_card->messageLabel()->palette().color(QPalette::WindowText), AppTheme::muted);
}

TEST_F(SyncStatusCardTest, APausedMessageIsRed)
{
    runTask(SyncOutbox::writeState(QStringLiteral("last_message"), QStringLiteral("Paused.")));
    runTask(SyncOutbox::writeState(QStringLiteral("paused_reason"), QStringLiteral("needs_reset")));
    showCard();
    ASSERT_NE(m_card->messageLabel(), nullptr);
    EXPECT_EQ(m_card->messageLabel()->palette().color(QPalette::WindowText), QColor(0xD9, 0x2D, 0x20));
}

TEST_F(SyncStatusCardTest, SyncNowTellsEachOutcomeInItsColour)
{
    setOwner();
    struct Case
    {
        const char *label;
        std::function<void(SyncStatusCardTest &)> arrange;
        MessageKind kind;
        const char *message;
    };
    const std::vector<Case> cases {
        {"all sent", [](SyncStatusCardTest &) {}, MessageKind::Success, "Up to date. Sent 1 item(s)."},
        {"no internet",
            [](SyncStatusCardTest &t) {
                t.http->on("POST", QStringLiteral("/functions/v1/offline-sync"),
                    FakeHttpTransport::Reply::failure(TransportErrorKind::hostNotFound));
            },
            MessageKind::Success,
            "No internet connection right now. Your data is safe — waiting items are sent automatically as soon as "
            "Quorvel can reach the server."},
        {"a server problem",
            [](SyncStatusCardTest &t) {
                t.http->on("POST", QStringLiteral("/functions/v1/offline-sync"),
                    FakeHttpTransport::Reply::json(500, Json {{"success", false}}));
            },
            MessageKind::Failure, "The sync server had a problem. It will try again automatically."},
        {"paused without a sign-in", [](SyncStatusCardTest &t) { t.userToken.reset(); }, MessageKind::Failure,
            kSyncNeedsSignInMessage},
        {"not ready",
            [](SyncStatusCardTest &t) {
                t.http->on("POST", QStringLiteral("/functions/v1/offline-sync"),
                    FakeHttpTransport::Reply::json(404, Json::object()));
            },
            MessageKind::Failure,
            "Quorvel's server has not been updated for syncing yet. Nothing is lost — waiting items will be sent "
            "later."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        http = std::make_shared<FakeHttpTransport>(clock);
        http->setFallback(healthyServer);
        store = std::make_shared<InMemorySecureStore>();
        userToken = QStringLiteral("user-access-token");
        container.invalidate(syncServiceProvider);
        c.arrange(*this);
        showCard();
        syncNow();
        EXPECT_EQ(floatingMessage(window()->navigator()), QString::fromUtf8(c.message));
        EXPECT_EQ(messageKind(), c.kind);
        EXPECT_EQ(m_card->syncButton()->text(), QStringLiteral("Sync now"));
        closeWindow();
        runTask(LocalDatabase::close());
        QFile::remove(databasePath());
    }
}

// A desktop without a working secure store can never keep this PC's sync token. "Sync now" says so
// plainly and the card keeps saying it, with no promise to try again; and no token is asked for in
// vain (the server would refuse this PC a second one once the first is lost).
TEST_F(SyncStatusCardTest, WithoutASecureStoreTheCardSaysSyncCannotRunOnThisPc)
{
    setOwner();
    const struct
    {
        const char *label;
        bool failReads;
    } cases[] = {{"no session bus: nothing can be read or written", true},
        {"a session bus without a keyring: reads find nothing, writes fail", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        store = std::make_shared<InMemorySecureStore>();
        store->failReads = c.failReads;
        store->failWrites = true;
        http = std::make_shared<FakeHttpTransport>(clock);
        http->setFallback(healthyServer);
        container.invalidate(syncServiceProvider);
        showCard();
        syncNow();

        const QString expected = SyncService::noSecureStoreMessage();
        EXPECT_TRUE(expected.startsWith(QStringLiteral("Sync cannot run on this PC: ")));
        EXPECT_FALSE(expected.contains(QStringLiteral("try again")));
        EXPECT_EQ(floatingMessage(window()->navigator()), expected);
        EXPECT_EQ(messageKind(), MessageKind::Failure);
        ASSERT_NE(m_card->messageLabel(), nullptr);
        EXPECT_EQ(m_card->messageLabel()->text(), expected);
        EXPECT_EQ(m_card->messageLabel()->palette().color(QPalette::WindowText), QColor(0xD9, 0x2D, 0x20));
        for (const HttpRequest &request : http->requests())
            EXPECT_NE(Json::parse(request.body.toStdString()).value("action", std::string()), "enroll");
        EXPECT_TRUE(store->values.isEmpty());
        closeWindow();
        runTask(LocalDatabase::close());
        QFile::remove(databasePath());
    }
}

TEST_F(SyncStatusCardTest, TheButtonIsDisabledWhileARunGoes)
{
    setOwner();
    http->on("POST", QStringLiteral("/functions/v1/offline-sync"), FakeHttpTransport::Reply::hang());
    showCard();
    QTest::mouseClick(m_card->syncButton(), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return !http->requests().isEmpty(); }));
    EXPECT_TRUE(m_card->isSyncing());
    EXPECT_EQ(m_card->syncButton()->text(), QStringLiteral("Syncing…"));
    EXPECT_FALSE(m_card->syncButton()->isEnabled());
    QTest::mouseClick(m_card->syncButton(), Qt::LeftButton);
    EXPECT_EQ(http->requests().size(), 1);
    for (AppSwitch *s : m_card->switches())
        EXPECT_TRUE(s->isEnabled());
    clock.advance(25s);
    EXPECT_TRUE(processEventsUntil([&] { return !m_card->isSyncing(); }));
    EXPECT_TRUE(m_card->syncButton()->isEnabled());
}

TEST_F(SyncStatusCardTest, SyncNowWithoutAnOwnerDoesNothing)
{
    showCard();
    QTest::mouseClick(m_card->syncButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_card->isSyncing());
    EXPECT_TRUE(http->requests().isEmpty());
    EXPECT_TRUE(floatingMessage(window()->navigator()).isEmpty());
}

TEST_F(SyncStatusCardTest, ASwitchStoresTheChoiceAndRecordsIt)
{
    showCard();
    AppSwitch *activity = m_card->switches().at(2);
    ASSERT_EQ(activity->objectName(), QStringLiteral("audit"));
    activity->click();
    EXPECT_TRUE(processEventsUntil([&] { return !audit->actions.isEmpty(); }));
    const AuditAction &action = audit->actions.first();
    EXPECT_EQ(action.action, QStringLiteral("sync.setting_changed"));
    EXPECT_EQ(action.entityType, QStringLiteral("sync"));
    EXPECT_EQ(action.entityId, QStringLiteral("audit"));
    EXPECT_EQ(action.description, QStringLiteral("Turned off sharing: Activity log"));
    EXPECT_EQ(action.metadata,
        (Json {{"channel", "audit"}, {"before", Json {{"enabled", true}}}, {"after", Json {{"enabled", false}}}}));
    EXPECT_FALSE(runTask(SyncOutbox::isChannelEnabled(QStringLiteral("audit"))));
    // Audit entries from now on are not queued for sending.
    EXPECT_EQ(runTask(SyncOutbox::enqueue(
                  QStringLiteral("audit"), QStringLiteral("a"), QStringLiteral("audit_event"), SyncOp::event, kOwner)),
        SyncEnqueueResult::channelDisabled);
    EXPECT_TRUE(
        processEventsUntil([&] { return m_card->switches().size() == 3 && !m_card->switches().at(2)->isOn(); }));
}

TEST_F(SyncStatusCardTest, AStatusThatCannotBeReadSaysSo)
{
    container.overrideWith(syncStatusProvider, [](AppContainer &) {
        return std::make_shared<SyncStatusState>(
            AsyncValue<SyncStatus>::error(std::make_exception_ptr(std::runtime_error("disk"))));
    });
    showCard();
    EXPECT_TRUE(m_card->failureLabel()->isVisible());
    EXPECT_EQ(m_card->failureLabel()->text(), QStringLiteral("Unable to read the sync status right now."));
    EXPECT_TRUE(m_card->switches().isEmpty());
    EXPECT_FALSE(m_card->syncButton()->isVisible());
}

TEST_F(SyncStatusCardTest, ASignInIsOfferedOnlyWhileSyncWaitsForIt)
{
    const std::pair<std::optional<QString>, bool> cases[]
        = {{std::nullopt, false}, {QStringLiteral("needs_reset"), false}, {QStringLiteral("needs_sign_in"), true}};
    for (const auto &[reason, offered] : cases) {
        SCOPED_TRACE(reason.value_or(QStringLiteral("none")).toStdString());
        runTask(SyncOutbox::writeState(QStringLiteral("last_message"), QStringLiteral("Paused.")));
        runTask(SyncOutbox::writeState(QStringLiteral("paused_reason"), reason));
        container.invalidate(syncStatusProvider);
        showCard();
        EXPECT_EQ(m_card->signInButton()->isVisible(), offered);
        closeWindow();
    }
}

// A PC whose set-up could not enrol it (or whose token the server no longer takes) waits for the
// lab's sign-in: the card asks for the password only, renews the access, and sends what waits.
TEST_F(SyncStatusCardTest, TheSignInRenewsTheAccessAndSendsWhatWaits)
{
    setOwner();
    openShared()->execute(QStringLiteral("insert into local_lab_profile (owner_id, lab_name, owner_name, email, "
                                         "created_at) values (?, 'Sunrise', 'Meera', ' lab@sunrise.test ', 't')"),
        {kOwner});
    insertRow(QStringLiteral("report_verification"), QStringLiteral("pending"));
    auto signIn = std::make_shared<ScriptedSyncSignIn>(container, userToken);
    container.overrideWithValue<SyncSignInService>(syncSignInServiceProvider, signIn);
    userToken.reset(); // offline mode: nobody is signed in
    showCard();
    window()->navigator()->messenger()->setClock(&messageClock);
    syncNow();
    EXPECT_EQ(floatingMessage(window()->navigator()), QString::fromUtf8(kSyncNeedsSignInMessage));
    ASSERT_TRUE(processEventsUntil([&] { return m_card->signInButton()->isVisible(); }));
    // The user reads it and then signs in: by then it is gone, and what the sign-in ends with
    // shows at once.
    messageClock.advance(kFloatingMessageDuration);

    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails);
        signIn->failure
            = fails ? std::optional(QStringLiteral("Incorrect email or password. Please try again.")) : std::nullopt;
        QTest::mouseClick(m_card->signInButton(), Qt::LeftButton);
        QPointer<SyncSignInDialog> dialog;
        ASSERT_TRUE(processEventsUntil([&] {
            dialog = shownSignIn();
            return dialog != nullptr;
        }));
        EXPECT_EQ(dialog->emailField()->text(), QStringLiteral("lab@sunrise.test")) << "only the password is asked";
        QTest::keyClicks(dialog->passwordField()->editor(), QStringLiteral("secret"));
        // Where the user points: the message that comes must not move them.
        const auto places = [&] {
            QList<QRect> at;
            for (QWidget *w : {static_cast<QWidget *>(dialog->emailField()),
                     static_cast<QWidget *>(dialog->passwordField()), static_cast<QWidget *>(dialog->signInButton())})
                at << QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
            return at;
        };
        const QList<QRect> before = places();
        QTest::mouseClick(dialog->signInButton(), Qt::LeftButton);
        if (fails) {
            ASSERT_TRUE(
                processEventsUntil([&] { return !dialog->isBusy() && dialog->errorBanner()->message().has_value(); }));
            EXPECT_EQ(dialog->errorBanner()->message(), signIn->failure) << "the dialog stays for another try";
            QCoreApplication::processEvents();
            EXPECT_EQ(places(), before) << "the fields and Sign in stay where they were";
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
            ASSERT_TRUE(processEventsUntil([&] { return !shownSignIn(); }));
            EXPECT_TRUE(processEventsUntil([&] { return m_card->signInButton()->isVisible(); }))
                << "still waiting for a sign-in";
            continue;
        }
        ASSERT_TRUE(processEventsUntil([&] { return !shownSignIn() && !m_card->signInButton()->isVisible(); }));
    }
    EXPECT_EQ(signIn->seen,
        (QStringList {QStringLiteral("lab@sunrise.test"), QStringLiteral("secret"), QStringLiteral("lab@sunrise.test"),
            QStringLiteral("secret")}));
    EXPECT_TRUE(processEventsUntil([&] { return !m_card->isSyncing(); }));
    EXPECT_EQ(floatingMessage(window()->navigator()), QStringLiteral("Up to date. Sent 2 item(s)."));
    EXPECT_EQ(runTask(SyncOutbox::counts()).pending, 0);
    EXPECT_FALSE(userToken) << "the session ended again";
}

TEST_F(SyncStatusCardTest, ASwitchTurnedAsTheCardClosesIsStillRecorded)
{
    showCard();
    // The store waits for the database to open, off the UI thread: the card goes meanwhile.
    runTask(LocalDatabase::close());
    m_card->switches().at(2)->click();
    delete m_card;
    m_card = nullptr;
    ASSERT_TRUE(processEventsUntil([&] { return !audit->actions.isEmpty(); }));
    EXPECT_EQ(audit->actions.first().action, QStringLiteral("sync.setting_changed"));
    EXPECT_EQ(audit->actions.first().description, QStringLiteral("Turned off sharing: Activity log"));
    EXPECT_FALSE(runTask(SyncOutbox::isChannelEnabled(QStringLiteral("audit"))));
}

} // namespace

} // namespace sync_status_card_test
