// The operator's data: strict readers over the procedures' rows, one failure sentence per
// operation, and the procedures' parameters as they go out.

#include "features/admin/data/admin_remote_data_source.h"

#include "core/utils/errors.h"

#include "support/fake_admin_source.h"
#include "support/fake_http_transport.h"
#include "support/held_pool.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace admin_repository_test {

using namespace quorvel;
using quorvel::test::FakeAdminSource;

namespace {

// Runs the call and returns the message of the AdminFailure it throws, or the marker "(no
// failure)" when it returns normally. Any other exception type is not caught here and leaves the
// test, so a case that throws the wrong type cannot pass by matching a sentence.
template<typename Call>
QString failureOf(Call &&call)
{
    try {
        call();
    } catch (const AdminFailure &failure) {
        return failure.message();
    }
    return QStringLiteral("(no failure)");
}

// A well-formed notification row. error_message is present but null and sent_at is a time, because
// the spoiling cases treat an absent key, a null and a non-time text differently.
Json notificationRow()
{
    return Json {{"id", "n1"}, {"channel", "sms"}, {"notification_type", "report_ready"}, {"status", "sent"},
        {"recipient_phone", "+1 555 0101"}, {"error_message", nullptr}, {"created_at", "2026-03-07T10:00:00Z"},
        {"sent_at", "2026-03-07T10:00:02Z"}};
}

// A well-formed audit row whose entity_id is present but null. The cases accept that null and a
// text, but not a missing key.
Json auditRow()
{
    return Json {{"id", "a1"}, {"action", "report.results_saved"}, {"entity_type", "report_template"},
        {"entity_id", nullptr}, {"description", "Saved CBC"}, {"performed_by_email", "tech@lab.example"},
        {"created_at", "2026-03-07T14:05:00Z"}};
}

// How many entities a list gave.
template<typename T>
QCoro::Task<qsizetype> listedCount(QCoro::Task<QList<T>> listing)
{
    // The count is a plain value, so the held-pool runner can compare it without knowing the
    // entity type of the list.
    const QList<T> entities = co_await std::move(listing);
    co_return entities.size();
}

// The repository wraps the shared fake source. Each test fills the source's rows or failure flags
// before it calls the repository.
class AdminRepositoryTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeAdminSource> source = std::make_shared<FakeAdminSource>();
    AdminRepositoryImpl repository {source};
};

// Each case lists two rows: a good one, then a copy the case spoils. The read must either map both
// rows (size 2, no failure) or throw that list's sentence. It must never return only the good row.
TEST_F(AdminRepositoryTest, OneBadRowFailsTheWholeList)
{
    const QString labs = QStringLiteral("Unable to load labs right now. Please try again.");
    const QString history = QStringLiteral("Unable to load this lab's notification history right now.");
    const QString auditLog = QStringLiteral("Unable to load this lab's audit log right now.");
    struct Case
    {
        const char *name;
        std::function<void(Json &)> spoil;
        // Which of the three lists the case reads.
        enum { lab, notification, audit } list;
        // Whether the spoiled row must fail the whole list.
        bool fails;
    };
    // A null sent_at means the notification was never sent and is accepted, but "soon" is not a
    // time and fails. error_message may be null but must be present, and performed_by_email must
    // not be null.
    const Case cases[] = {
        {"lab as sent", [](Json &) {}, Case::lab, false},
        {"lab sms_enabled null", [](Json &r) { r["sms_enabled"] = nullptr; }, Case::lab, true},
        {"lab sms_enabled as text", [](Json &r) { r["sms_enabled"] = "true"; }, Case::lab, true},
        {"lab without email", [](Json &r) { r.erase("email"); }, Case::lab, true},
        {"lab created_at not a time", [](Json &r) { r["created_at"] = "yesterday"; }, Case::lab, true},
        {"notification as sent", [](Json &) {}, Case::notification, false},
        {"notification never sent", [](Json &r) { r["sent_at"] = nullptr; }, Case::notification, false},
        {"notification sent_at not a time", [](Json &r) { r["sent_at"] = "soon"; }, Case::notification, true},
        {"notification without id", [](Json &r) { r.erase("id"); }, Case::notification, true},
        {"notification without error_message", [](Json &r) { r.erase("error_message"); }, Case::notification, true},
        {"audit as sent", [](Json &) {}, Case::audit, false},
        {"audit entity_id a text", [](Json &r) { r["entity_id"] = "e1"; }, Case::audit, false},
        {"audit without entity_id", [](Json &r) { r.erase("entity_id"); }, Case::audit, true},
        {"audit performed_by_email null", [](Json &r) { r["performed_by_email"] = nullptr; }, Case::audit, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json good;
        Json bad;
        switch (c.list) {
        case Case::lab:
            good = test::labRow("o1", "First Lab", true);
            break;
        case Case::notification:
            good = notificationRow();
            break;
        case Case::audit:
            good = auditRow();
            break;
        }
        // The "as sent" cases spoil nothing, so both rows are the same and act as controls that
        // must succeed.
        bad = good;
        c.spoil(bad);
        const AdminRemoteDataSource::Rows rows {good, bad};
        // All three lists get the same two rows; only the list the case names is read.
        source->labs = source->notifications = source->audit = rows;
        QString failure;
        switch (c.list) {
        case Case::lab:
            // If the repository throws, the size check inside the lambda is skipped and only the
            // sentence is compared. If it returns, the size must be 2 and the failure is the "(no
            // failure)" marker.
            failure = failureOf([&] { EXPECT_EQ(test::runTask(repository.listLabs()).size(), 2); });
            EXPECT_EQ(failure, c.fails ? labs : QStringLiteral("(no failure)"));
            break;
        case Case::notification:
            failure = failureOf([&] { EXPECT_EQ(test::runTask(repository.getLabNotifications("o1")).size(), 2); });
            EXPECT_EQ(failure, c.fails ? history : QStringLiteral("(no failure)"));
            break;
        case Case::audit:
            failure = failureOf([&] { EXPECT_EQ(test::runTask(repository.getLabAuditLogs("o1")).size(), 2); });
            EXPECT_EQ(failure, c.fails ? auditLog : QStringLiteral("(no failure)"));
            break;
        }
    }
}

TEST_F(AdminRepositoryTest, RowsBecomeEntitiesInTheirOrder)
{
    // The rows go in as o2 then o1. The assertions check that the entities keep that order and are
    // not sorted by id or name.
    source->labs = {test::labRow("o2", "Second Lab", false), test::labRow("o1", "First Lab", true)};
    // A second notification that differs in channel, status and error text, so per-row mapping can
    // be told apart.
    Json failed = notificationRow();
    failed["channel"] = "whatsapp";
    failed["status"] = "failed";
    failed["error_message"] = "Number unreachable";
    source->notifications = {notificationRow(), failed};
    source->audit = {auditRow()};

    const QList<AdminLabSummary> labs = test::runTask(repository.listLabs());
    ASSERT_EQ(labs.size(), 2);
    EXPECT_EQ(labs[0].ownerId, QStringLiteral("o2"));
    EXPECT_FALSE(labs[0].smsEnabled);
    EXPECT_EQ(labs[1].labName, QStringLiteral("First Lab"));
    // The expected value pins the created_at that test::labRow writes, read as UTC.
    EXPECT_EQ(labs[1].createdAt, QDateTime(QDate(2026, 3, 7), QTime(9, 30), Qt::UTC));

    const QList<AdminNotificationRecord> records = test::runTask(repository.getLabNotifications("o1"));
    ASSERT_EQ(records.size(), 2);
    // A null error_message becomes an empty optional, and a text becomes its value.
    EXPECT_EQ(records[0].errorMessage, std::nullopt);
    EXPECT_EQ(records[1].errorMessage, QStringLiteral("Number unreachable"));
    EXPECT_EQ(records[1].channel, QStringLiteral("whatsapp"));

    const QList<AuditLogEntry> entries = test::runTask(repository.getLabAuditLogs("o1"));
    ASSERT_EQ(entries.size(), 1);
    // "report.results_saved" is shown as "Report Results Saved", and the entity type
    // "report_template" as "Report Template".
    EXPECT_EQ(entries[0].actionLabel(), QStringLiteral("Report Results Saved"));
    EXPECT_EQ(auditEntityTypeLabel(entries[0].entityType), QStringLiteral("Report Template"));
    // The fake records each owner id it was asked for: exactly one audit read, for o1.
    EXPECT_EQ(source->auditOwners, QStringList {QStringLiteral("o1")});
}

// With every fake operation failing, each repository call throws AdminFailure carrying its own
// fixed sentence, whatever the source threw.
TEST_F(AdminRepositoryTest, EveryFailureOfTheSourceBecomesTheOperationsSentence)
{
    source->failLabs = source->failAudit = source->failNotifications = source->failSms = true;
    EXPECT_EQ(failureOf([&] { test::runTask(repository.listLabs()); }),
        QStringLiteral("Unable to load labs right now. Please try again."));
    EXPECT_EQ(failureOf([&] { test::runTask(repository.getLabAuditLogs("o1")); }),
        QStringLiteral("Unable to load this lab's audit log right now."));
    EXPECT_EQ(failureOf([&] { test::runTask(repository.getLabNotifications("o1")); }),
        QStringLiteral("Unable to load this lab's notification history right now."));
    EXPECT_EQ(failureOf([&] { test::runTask(repository.setSmsEnabled(true, "o1")); }),
        QStringLiteral("Unable to update SMS settings right now. Please try again."));
}

// A long list's rows become entities on our blocking pool, not on the UI thread: while the pool is
// held, no list is ready, however soon its rows came.
TEST_F(AdminRepositoryTest, TheListsRowsBecomeEntitiesOnThePool)
{
    source->labs = {test::labRow("o1", "First Lab", true), test::labRow("o2", "Second Lab", false)};
    source->notifications = {notificationRow(), notificationRow()};
    source->audit = {auditRow(), auditRow()};
    // Each case is a factory, so the runner starts the list itself while it holds the pool.
    const struct
    {
        const char *name;
        std::function<QCoro::Task<qsizetype>()> list;
    } cases[] = {
        {"labs", [&] { return listedCount(repository.listLabs()); }},
        {"a lab's notifications", [&] { return listedCount(repository.getLabNotifications("o1")); }},
        {"a lab's audit log", [&] { return listedCount(repository.getLabAuditLogs("o1")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome must show that the list was not done while the pool was held, then give a
        // value once it was let go. If there is no value, the error is printed.
        const test::HeldPoolOutcome<qsizetype> outcome = test::runWithPoolHeld<qsizetype>(c.list, [] { return true; });
        EXPECT_FALSE(outcome.doneWhileHeld);
        ASSERT_TRUE(outcome.value) << qPrintable(describeError(outcome.error));
        EXPECT_EQ(*outcome.value, 2);
    }
}

// The procedures as they go out, and answers of the wrong shape, over a faked backend.
TEST(AdminRemoteDataSource, SendsTheProceduresParametersAndRefusesAnswersOfTheWrongShape)
{
    // The fake transport answers by method and path. The data source goes through a real
    // BackendClient built over it, so the request bodies checked below are the ones the client
    // actually sends.
    auto transport = std::make_shared<test::FakeHttpTransport>();
    BackendClientOptions options;
    options.url = QStringLiteral("https://lab.example.test");
    options.key = QStringLiteral("publishable");
    AdminRemoteDataSource source(BackendClient::create(options, transport, nullptr));
    // An empty 204 answer: setSmsEnabled must accept a reply with no body.
    transport->on("POST", QStringLiteral("/rest/v1/rpc/admin_set_sms_enabled"),
        test::FakeHttpTransport::Reply::raw(204, QByteArray(), "application/json"));
    // A single object where an array belongs, used by the last assertion.
    transport->on("POST", QStringLiteral("/rest/v1/rpc/admin_list_labs"),
        test::FakeHttpTransport::Reply::json(200, Json {{"owner_id", "o1"}}));
    transport->on("POST", QStringLiteral("/rest/v1/rpc/admin_get_lab_notifications"),
        test::FakeHttpTransport::Reply::json(200, Json::array()));

    // The call passes the flag first and the owner second. The body must still carry p_owner_id
    // "o-7" and p_enabled false.
    test::runTask(source.setSmsEnabled(false, QStringLiteral("o-7")));
    const QList<HttpRequest> sms = transport->requestsTo(QStringLiteral("/rest/v1/rpc/admin_set_sms_enabled"));
    ASSERT_EQ(sms.size(), 1);
    // The body is parsed and compared as JSON, so key order and spacing do not matter.
    EXPECT_EQ(Json::parse(sms.first().body.toStdString()), (Json {{"p_owner_id", "o-7"}, {"p_enabled", false}}));

    // An empty array answer gives an empty list, and the request carries only p_owner_id.
    EXPECT_TRUE(test::runTask(source.getLabNotifications(QStringLiteral("o-7"))).empty());
    const QList<HttpRequest> history
        = transport->requestsTo(QStringLiteral("/rest/v1/rpc/admin_get_lab_notifications"));
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(Json::parse(history.first().body.toStdString()), (Json {{"p_owner_id", "o-7"}}));

    // One object where a list belongs is not a list of one.
    EXPECT_THROW(test::runTask(source.listLabs()), AdminAnswerError);
}

} // namespace

} // namespace admin_repository_test
