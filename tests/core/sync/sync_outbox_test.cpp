#include "core/sync/sync_outbox.h"
#include "core/sync/sync_status.h"

#include "core/database/database_test_support.h"

#include "core/utils/date_time.h"

namespace sync_outbox_test {

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

const QString kOwner = QStringLiteral("owner-1");
const QString kAudit = QString::fromLatin1(SyncChannels::kAudit);
const QString kReportVerification = QString::fromLatin1(SyncChannels::kReportVerification);
const QString kHeartbeat = QString::fromLatin1(SyncChannels::kHeartbeat);

class SyncOutboxTest : public LocalDatabaseTest
{
protected:
    void SetUp() override
    {
        LocalDatabaseTest::SetUp();
        SyncOutbox::setClockForTesting(&clock);
    }
    void TearDown() override
    {
        SyncOutbox::setClockForTesting(nullptr);
        LocalDatabaseTest::TearDown();
    }

    SyncEnqueueResult enqueue(const QString &channel, const QString &entityId, SyncOp op = SyncOp::upsert,
        std::optional<Json> payload = std::nullopt, const QString &entityType = {})
    {
        const QString type = !entityType.isEmpty() ? entityType
            : channel == kAudit                    ? QStringLiteral("audit_event")
            : channel == kHeartbeat                ? QStringLiteral("device")
                                                   : QStringLiteral("report_token");
        return runTask(SyncOutbox::enqueue(channel, entityId, type, op, kOwner, std::move(payload)));
    }

    std::vector<SqlRow> rows() { return openShared()->query(QStringLiteral("select * from sync_outbox order by seq")); }

    QStringList entityIds()
    {
        QStringList ids;
        for (const SqlRow &row : rows())
            ids.append(*row.text(QStringLiteral("entity_id")));
        return ids;
    }

    // A row written by hand, as an older build or a damaged file might hold it.
    void insertRow(qint64 seq, const QString &channel, const SqlValue &op, const SqlValue &clientTs,
        const QString &status = QStringLiteral("pending"), const QString &payload = QStringLiteral("{}"),
        const SqlValue &lastError = {})
    {
        openShared()->execute(QStringLiteral("insert into sync_outbox (seq, item_id, owner_id, channel, entity_type, "
                                             "entity_id, op, payload_json, client_ts, status, last_error, created_at) "
                                             "values (?, ?, 'o', ?, 'x', ?, ?, ?, ?, ?, ?, 't')"),
            {seq, QStringLiteral("item-%1").arg(seq), channel, QStringLiteral("e-%1").arg(seq), op, payload, clientTs,
                status, lastError});
    }

    void setConsent(const QString &channel, const std::optional<QString> &value)
    {
        runTask(SyncOutbox::writeState(SyncOutbox::consentKey(channel), value));
    }

    FakeClock clock;
};

// {"t":"<text>"} has 8 bytes around the text.
Json payloadOfBytes(qsizetype bytes, const QString &unit)
{
    const qsizetype unitBytes = unit.toUtf8().size();
    const qsizetype textBytes = bytes - 8;
    QString text = unit.repeated(textBytes / unitBytes) + QString(textBytes % unitBytes, QLatin1Char('a'));
    Json payload = Json::object();
    payload["t"] = text;
    EXPECT_EQ(qsizetype(payload.dump().size()), bytes);
    return payload;
}

} // namespace

TEST_F(SyncOutboxTest, PayloadLimitCountsUtf8BytesNotCharacters)
{
    struct Case
    {
        const char *label;
        Json payload;
        SyncEnqueueResult expected;
    };
    const std::vector<Case> cases {
        {"exactly 40,960 bytes of two-byte letters", payloadOfBytes(40960, QStringLiteral("\u00e9")),
            SyncEnqueueResult::queued},
        {"40,961 bytes of two-byte letters", payloadOfBytes(40961, QStringLiteral("\u00e9")),
            SyncEnqueueResult::tooLarge},
        {"exactly 40,960 bytes of four-byte signs", payloadOfBytes(40960, QStringLiteral("\U0001F9EA")),
            SyncEnqueueResult::queued},
        {"40,961 bytes of ASCII", payloadOfBytes(40961, QStringLiteral("a")), SyncEnqueueResult::tooLarge},
        {"30,000 two-byte characters", Json {{"t", QString(30000, QChar(0x00e9))}}, SyncEnqueueResult::tooLarge},
    };
    int queued = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(enqueue(kAudit, QStringLiteral("a-%1").arg(queued), SyncOp::event, c.payload), c.expected);
        if (c.expected == SyncEnqueueResult::queued)
            ++queued;
        EXPECT_EQ(int(rows().size()), queued) << "a refused item writes nothing";
    }
    EXPECT_EQ(*rows().front().text(QStringLiteral("payload_json")), dumpJson(cases[0].payload));
    EXPECT_EQ(logMessages().count(QStringLiteral("SyncOutbox.enqueue: item for \"audit\" is too large and was not "
                                                 "queued")),
        3);
}

TEST_F(SyncOutboxTest, PayloadsThatAreNotJsonAreRefused)
{
    Json notFinite = Json::object();
    notFinite["value"] = std::numeric_limits<double>::quiet_NaN();
    Json nestedInfinity = Json::object();
    nestedInfinity["list"] = Json::array({1, std::numeric_limits<double>::infinity()});
    Json badText = Json::object();
    badText["name"] = std::string("\xff\xfe");
    for (const Json &payload : {notFinite, nestedInfinity, badText, Json::array({1, 2}), Json("text")}) {
        SCOPED_TRACE(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        EXPECT_EQ(enqueue(kAudit, QStringLiteral("a"), SyncOp::event, payload), SyncEnqueueResult::invalidPayload);
    }
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(logMessages().count(QStringLiteral("SyncOutbox.enqueue: payload for \"audit\" is not valid JSON and "
                                                 "was not queued")),
        5);
}

TEST_F(SyncOutboxTest, UnknownChannelIsRefusedWithoutTouchingTheDatabase)
{
    int opens = 0;
    LocalDatabase::setTestHooks({[&opens]() -> QCoro::Task<> {
                                     ++opens;
                                     co_return;
                                 },
        {}, {}});
    EXPECT_EQ(enqueue(QStringLiteral("billing"), QStringLiteral("i1")), SyncEnqueueResult::channelDisabled);
    EXPECT_FALSE(runTask(SyncOutbox::isChannelEnabled(QStringLiteral("billing"))));
    runTask(SyncOutbox::setChannelEnabled(QStringLiteral("billing"), true));
    EXPECT_EQ(opens, 0);
    EXPECT_FALSE(QFile::exists(databasePath()));
}

TEST_F(SyncOutboxTest, ConsentOnOffAbsentAndAnythingElse)
{
    struct Case
    {
        const char *label;
        std::optional<QString> stored;
        bool enabled;
    };
    const std::vector<Case> cases {
        {"absent: the default", std::nullopt, true},
        {"on", QStringLiteral("1"), true},
        {"off", QStringLiteral("0"), false},
        {"written by hand as true", QStringLiteral("true"), false},
        {"empty", QString(), false},
        {"garbage", QStringLiteral("yes please"), false},
        {"one with a blank", QStringLiteral(" 1"), false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        setConsent(kAudit, c.stored);
        EXPECT_EQ(runTask(SyncOutbox::isChannelEnabled(kAudit)), c.enabled);
        const qsizetype before = qsizetype(rows().size());
        EXPECT_EQ(enqueue(kAudit, QStringLiteral("a%1").arg(n++), SyncOp::event),
            c.enabled ? SyncEnqueueResult::queued : SyncEnqueueResult::channelDisabled);
        EXPECT_EQ(qsizetype(rows().size()), before + (c.enabled ? 1 : 0));
    }

    runTask(SyncOutbox::setChannelEnabled(kReportVerification, false));
    EXPECT_EQ(runTask(SyncOutbox::readState(SyncOutbox::consentKey(kReportVerification))), QStringLiteral("0"));
    runTask(SyncOutbox::setChannelEnabled(kReportVerification, true));
    EXPECT_EQ(runTask(SyncOutbox::readState(QStringLiteral("consent.report_verification"))), QStringLiteral("1"));
}

TEST_F(SyncOutboxTest, ReplacingChannelsKeepOnlyTheNewestUpsertOfARecord)
{
    EXPECT_EQ(enqueue(kReportVerification, QStringLiteral("tok-a"), SyncOp::delete_), SyncEnqueueResult::queued);
    EXPECT_EQ(enqueue(kReportVerification, QStringLiteral("tok-b"), SyncOp::upsert, Json {{"v", 1}}),
        SyncEnqueueResult::queued);
    // A delete never removes anything; an upsert removes every earlier item of its record,
    // whatever its operation or state.
    EXPECT_EQ(enqueue(kReportVerification, QStringLiteral("tok-b"), SyncOp::delete_), SyncEnqueueResult::queued);
    openShared()->execute(QStringLiteral("update sync_outbox set status = 'failed' where entity_id = 'tok-a'"));
    EXPECT_EQ(enqueue(kReportVerification, QStringLiteral("tok-a"), SyncOp::upsert, Json {{"v", 2}}),
        SyncEnqueueResult::queued);
    EXPECT_EQ(entityIds(), (QStringList {QStringLiteral("tok-b"), QStringLiteral("tok-b"), QStringLiteral("tok-a")}));
    // The same record id under another record type is another record.
    EXPECT_EQ(enqueue(kReportVerification, QStringLiteral("tok-a"), SyncOp::upsert, Json {{"v", 3}},
                  QStringLiteral("other_type")),
        SyncEnqueueResult::queued);
    EXPECT_EQ(rows().size(), 4u);

    // Heartbeats replace too; audit events never do.
    for (int i = 0; i < 3; ++i) {
        enqueue(kHeartbeat, QStringLiteral("device-1"), SyncOp::upsert, Json {{"n", i}});
        enqueue(kAudit, QStringLiteral("same-id"), SyncOp::event, Json {{"n", i}});
    }
    const auto all = rows();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                  [](const SqlRow &r) { return r.text(QStringLiteral("channel")) == kHeartbeat; }),
        1);
    EXPECT_EQ(std::count_if(
                  all.begin(), all.end(), [](const SqlRow &r) { return r.text(QStringLiteral("channel")) == kAudit; }),
        3);
}

TEST_F(SyncOutboxTest, TheItemGoesWithTheCallersTransaction)
{
    auto db = openShared();
    auto writeAuditEntry = [&db](const QString &id, bool fail) {
        db->transaction([&](SqlTransaction &txn) {
            txn.execute(QStringLiteral("insert into local_audit_logs (id, owner_id, action, entity_type, description, "
                                       "performed_by_email, created_at) values (?, 'o', 'patient.created', 'patient', "
                                       "'d', 'e', 't')"),
                {id});
            EXPECT_EQ(SyncOutbox::enqueue(txn, kAudit, id, QStringLiteral("audit_event"), SyncOp::event, kOwner,
                          Json {{"action", "patient.created"}}),
                SyncEnqueueResult::queued);
            if (fail)
                throw std::runtime_error("the caller failed after queuing");
        });
    };
    writeAuditEntry(QStringLiteral("kept"), false);
    const auto lastSeq = runTask(SyncOutbox::readState(SyncOutbox::lastSeqKey()));
    clock.advance(5ms);
    EXPECT_THROW(writeAuditEntry(QStringLiteral("dropped"), true), std::runtime_error);
    EXPECT_EQ(entityIds(), QStringList {QStringLiteral("kept")});
    EXPECT_EQ(db->queryValue(QStringLiteral("select group_concat(id) from local_audit_logs")),
        SqlValue(QStringLiteral("kept")));
    EXPECT_EQ(runTask(SyncOutbox::readState(SyncOutbox::lastSeqKey())), lastSeq) << "the numbering rolled back too";

    // With the channel off the caller's own change still commits.
    setConsent(kAudit, QStringLiteral("0"));
    db->transaction([&](SqlTransaction &txn) {
        txn.execute(QStringLiteral("insert into local_counters values ('c', 1)"));
        EXPECT_EQ(
            SyncOutbox::enqueue(txn, kAudit, QStringLiteral("x"), QStringLiteral("audit_event"), SyncOp::event, kOwner),
            SyncEnqueueResult::channelDisabled);
    });
    EXPECT_EQ(db->queryValue(QStringLiteral("select count(*) from local_counters")), SqlValue(1));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(SyncOutboxTest, RowsHoldWhatTheWriterGaveAndTheWireFormIsExact)
{
    EXPECT_EQ(enqueue(kReportVerification, QStringLiteral("hash-1"), SyncOp::delete_, Json {{"ignored", true}}),
        SyncEnqueueResult::queued);
    Json payload = Json::object();
    payload["lab"] = "Lab";
    payload["patient"] = QStringLiteral("Zo\u00eb");
    clock.advance(1500ms);
    EXPECT_EQ(
        enqueue(kReportVerification, QStringLiteral("hash-2"), SyncOp::upsert, payload), SyncEnqueueResult::queued);

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    const SqlRow &row = stored[0];
    EXPECT_EQ(row.text(QStringLiteral("payload_json")), QStringLiteral("{}"));
    EXPECT_EQ(row.text(QStringLiteral("op")), QStringLiteral("delete"));
    EXPECT_EQ(row.text(QStringLiteral("owner_id")), kOwner);
    EXPECT_EQ(row.text(QStringLiteral("entity_type")), QStringLiteral("report_token"));
    EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("pending"));
    EXPECT_EQ(row.integer(QStringLiteral("attempts")), 0);
    EXPECT_TRUE(row.isNull(QStringLiteral("last_error")));
    EXPECT_EQ(row.text(QStringLiteral("client_ts")), QStringLiteral("2025-01-05T15:07:00.000Z"));
    EXPECT_EQ(row.text(QStringLiteral("created_at")), row.text(QStringLiteral("client_ts")));
    EXPECT_EQ(row.text(QStringLiteral("item_id"))->size(), 36);
    EXPECT_NE(row.text(QStringLiteral("item_id")), stored[1].text(QStringLiteral("item_id")));

    const auto items = runTask(SyncOutbox::nextBatch(50));
    ASSERT_EQ(items.size(), 2u);
    const Json deleteWire = items[0].toWire();
    EXPECT_EQ(deleteWire.dump(),
        QStringLiteral("{\"itemId\":\"%1\",\"channel\":\"report_verification\",\"entityType\":\"report_token\","
                       "\"entityId\":\"hash-1\",\"op\":\"delete\",\"seq\":1736089620000000,\"clientTs\":\"2025-"
                       "01-05T15:07:00.000Z\",\"payload\":null}")
            .arg(items[0].itemId)
            .toStdString());
    const Json upsertWire = items[1].toWire();
    EXPECT_EQ(upsertWire["payload"], payload);
    EXPECT_EQ(upsertWire["seq"], 1736089621500000);
    EXPECT_EQ(upsertWire["clientTs"], "2025-01-05T15:07:01.500Z");
}

TEST_F(SyncOutboxTest, SeqNumbersFollowTheClockAndNeverGoBack)
{
    const qint64 nowMicros = clock.now().toMSecsSinceEpoch() * 1000;
    enqueue(kAudit, QStringLiteral("a"), SyncOp::event);
    enqueue(kAudit, QStringLiteral("b"), SyncOp::event); // the same millisecond
    clock.advance(2ms);
    enqueue(kAudit, QStringLiteral("c"), SyncOp::event);
    auto seqs = [this] {
        std::vector<qint64> out;
        for (const SqlRow &row : rows())
            out.push_back(*row.integer(QStringLiteral("seq")));
        return out;
    };
    EXPECT_EQ(seqs(), (std::vector<qint64> {nowMicros, nowMicros + 1, nowMicros + 2000}));
    EXPECT_EQ(runTask(SyncOutbox::readState(SyncOutbox::lastSeqKey())), QString::number(nowMicros + 2000));

    // The clock was set back: numbering goes on from the last number.
    const qint64 future = nowMicros + 3'600'000'000LL;
    runTask(SyncOutbox::writeState(SyncOutbox::lastSeqKey(), QString::number(future)));
    openShared()->execute(QStringLiteral("delete from sync_outbox"));
    enqueue(kAudit, QStringLiteral("d"), SyncOp::event);
    EXPECT_EQ(seqs(), std::vector<qint64> {future + 1});

    // A damaged last_seq counts as 0, but the table's highest seq still holds.
    runTask(SyncOutbox::writeState(SyncOutbox::lastSeqKey(), QStringLiteral("not a number")));
    enqueue(kAudit, QStringLiteral("e"), SyncOp::event);
    EXPECT_EQ(seqs().back(), future + 2);
}

TEST_F(SyncOutboxTest, BatchesKeepToTheirLimitsAndSkipWhatMayNotBeSent)
{
    for (int i = 0; i < 20; ++i)
        enqueue(kAudit, QStringLiteral("big-%1").arg(i), SyncOp::event, Json {{"t", std::string(39992, 'x')}});
    ASSERT_EQ(rows().front().text(QStringLiteral("payload_json"))->size(), 40000);
    EXPECT_EQ(runTask(SyncOutbox::nextBatch(50)).size(), 17u) << "680,000 characters fit, the 18th would not";
    EXPECT_EQ(runTask(SyncOutbox::nextBatch(5)).size(), 5u);
    EXPECT_TRUE(runTask(SyncOutbox::nextBatch(0)).empty());

    // A switched-off channel is skipped; all off gives nothing.
    setConsent(kAudit, QStringLiteral("0"));
    enqueue(kHeartbeat, QStringLiteral("device"), SyncOp::upsert);
    auto batch = runTask(SyncOutbox::nextBatch(50));
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].channel, kHeartbeat);
    setConsent(kHeartbeat, QStringLiteral("0"));
    setConsent(kReportVerification, QStringLiteral("0"));
    EXPECT_TRUE(runTask(SyncOutbox::nextBatch(50)).empty());
    EXPECT_FALSE(runTask(SyncOutbox::hasSendable()));
}

TEST_F(SyncOutboxTest, TheFirstItemIsAlwaysTakenHoweverLong)
{
    insertRow(1, kAudit, QStringLiteral("event"), QStringLiteral("2025-01-05T15:07:00.000Z"), QStringLiteral("pending"),
        QString(800000, QLatin1Char('p')));
    insertRow(2, kAudit, QStringLiteral("event"), QStringLiteral("2025-01-05T15:07:00.000Z"));
    auto batch = runTask(SyncOutbox::nextBatch(50));
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].seq, 1);
}

TEST_F(SyncOutboxTest, UnreadableRowsAreMarkedFailedAndDoNotBlockTheQueue)
{
    struct Case
    {
        const char *label;
        SqlValue op;
        SqlValue clientTs;
    };
    const std::vector<Case> cases {
        {"unknown operation", QStringLiteral("merge"), QStringLiteral("2025-01-05T15:07:00.000Z")},
        {"operation in capitals", QStringLiteral("UPSERT"), QStringLiteral("2025-01-05T15:07:00.000Z")},
        {"time that does not parse", QStringLiteral("event"), QStringLiteral("yesterday")},
        {"impossible date", QStringLiteral("event"), QStringLiteral("2025-02-30T10:00:00Z")},
    };
    qint64 seq = 1;
    for (const Case &c : cases)
        insertRow(seq++, kAudit, c.op, c.clientTs);
    insertRow(seq, kAudit, QStringLiteral("event"), QStringLiteral("2025-01-05T15:07:00Z"));

    // The unreadable rows in front do not hide the readable one behind them.
    EXPECT_TRUE(runTask(SyncOutbox::hasSendable()));
    auto batch = runTask(SyncOutbox::nextBatch(50));
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].seq, seq);
    for (const SqlRow &row : rows()) {
        if (*row.integer(QStringLiteral("seq")) == seq)
            continue;
        SCOPED_TRACE(*row.integer(QStringLiteral("seq")));
        EXPECT_EQ(row.text(QStringLiteral("status")), QStringLiteral("failed"));
        EXPECT_EQ(row.text(QStringLiteral("last_error")), QStringLiteral("unreadable_item"));
    }
}

TEST(SyncOutboxItemTest, RowsOfTheWrongShapeAreNotRead)
{
    const SqlRow good {{QStringLiteral("seq"), 5}, {QStringLiteral("item_id"), QStringLiteral("i")},
        {QStringLiteral("owner_id"), QStringLiteral("o")}, {QStringLiteral("channel"), QStringLiteral("audit")},
        {QStringLiteral("entity_type"), QStringLiteral("audit_event")},
        {QStringLiteral("entity_id"), QStringLiteral("e")}, {QStringLiteral("op"), QStringLiteral("event")},
        {QStringLiteral("payload_json"), QStringLiteral("{\"a\":1}")},
        {QStringLiteral("client_ts"), QStringLiteral("2025-01-05T15:07:00.000Z")},
        {QStringLiteral("status"), QStringLiteral("pending")}, {QStringLiteral("attempts"), SqlValue()},
        {QStringLiteral("last_error"), SqlValue()}};
    ASSERT_TRUE(SyncOutboxItem::fromRow(good));
    EXPECT_EQ(SyncOutboxItem::fromRow(good)->clientTs, QDateTime(QDate(2025, 1, 5), QTime(15, 7), Qt::UTC));

    SqlRow realSeq = good;
    realSeq.set(QStringLiteral("seq"), 7.0);
    EXPECT_EQ(SyncOutboxItem::fromRow(realSeq)->seq, 7);

    struct Case
    {
        const char *label;
        const char *column;
        SqlValue value;
    };
    const std::vector<Case> cases {
        {"seq as text", "seq", QStringLiteral("5")},
        {"seq missing", "seq", SqlValue()},
        {"attempts as text", "attempts", QStringLiteral("two")},
        {"last error as a number", "last_error", 3},
        {"channel null", "channel", SqlValue()},
        {"payload as a blob", "payload_json", QByteArray("{}")},
        {"entity id as a number", "entity_id", 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        SqlRow row = good;
        row.set(QString::fromLatin1(c.column), c.value);
        EXPECT_FALSE(SyncOutboxItem::fromRow(row));
    }
    EXPECT_FALSE(SyncOutboxItem::fromRow(SqlRow {{QStringLiteral("seq"), 1}})) << "missing columns";

    SyncOutboxItem undecodable = *SyncOutboxItem::fromRow(good);
    undecodable.payloadJson = QStringLiteral("{broken");
    EXPECT_TRUE(undecodable.toWire()["payload"].is_null());
}

TEST_F(SyncOutboxTest, CountsLeaveOutInternalChannelsAndSortTheRest)
{
    const QString ts = QStringLiteral("2025-01-05T15:07:00.000Z");
    qint64 seq = 1;
    auto add = [&](const QString &channel, const QString &status, int n) {
        for (int i = 0; i < n; ++i)
            insertRow(seq++, channel, QStringLiteral("event"), ts, status);
    };
    add(kHeartbeat, QStringLiteral("pending"), 4);
    add(kHeartbeat, QStringLiteral("failed"), 2);
    add(kReportVerification, QStringLiteral("pending"), 3);
    add(kReportVerification, QStringLiteral("failed"), 1);
    add(kAudit, QStringLiteral("pending"), 5);
    add(kAudit, QStringLiteral("failed"), 2);
    add(QStringLiteral("billing"), QStringLiteral("pending"), 6);
    add(QStringLiteral("billing"), QStringLiteral("failed"), 1);

    struct Case
    {
        const char *label;
        bool reportVerificationOn;
        bool auditOn;
        SyncCounts expected;
    };
    const std::vector<Case> cases {
        {"all on", true, true, {4, 6, 8}},
        {"audit off", true, false, {4, 11, 3}},
        {"all off", false, false, {4, 14, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        runTask(SyncOutbox::setChannelEnabled(kReportVerification, c.reportVerificationOn));
        runTask(SyncOutbox::setChannelEnabled(kAudit, c.auditOn));
        runTask(SyncOutbox::setChannelEnabled(kHeartbeat, c.auditOn));
        EXPECT_EQ(runTask(SyncOutbox::counts()), c.expected);
    }
}

TEST_F(SyncOutboxTest, ResultsOfAPushAreAppliedTogether)
{
    for (int i = 0; i < 5; ++i) {
        enqueue(kAudit, QStringLiteral("a%1").arg(i), SyncOp::event);
        clock.advance(1ms);
    }
    std::vector<qint64> seqs;
    for (const SqlRow &row : rows())
        seqs.push_back(*row.integer(QStringLiteral("seq")));

    runTask(SyncOutbox::applyResults(
        {seqs[0], seqs[1]}, {{seqs[2], QStringLiteral("schema_mismatch")}, {seqs[3], QString()}}, {seqs[4]}));
    const auto left = rows();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].text(QStringLiteral("status")), QStringLiteral("failed"));
    EXPECT_EQ(left[0].text(QStringLiteral("last_error")), QStringLiteral("schema_mismatch"));
    EXPECT_EQ(left[0].integer(QStringLiteral("attempts")), 1);
    EXPECT_EQ(left[1].text(QStringLiteral("last_error")), QStringLiteral("rejected")) << "a refusal without reason";
    EXPECT_EQ(left[2].text(QStringLiteral("status")), QStringLiteral("pending"));
    EXPECT_EQ(left[2].integer(QStringLiteral("attempts")), 1);

    // A failure half-way applies nothing.
    auto db = openShared();
    db->setStatementHookForTesting([](const QString &sql) {
        if (sql.startsWith(QLatin1String("update sync_outbox set attempts")))
            throw SqlError(10, QStringLiteral("disk I/O error"), sql);
    });
    EXPECT_THROW(runTask(SyncOutbox::applyResults({seqs[4]}, {}, {seqs[4]})), SqlError);
    db->setStatementHookForTesting({});
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(SyncOutboxTest, OnlyItemsRefusedForTheirChannelGoBackToTheQueue)
{
    const QString ts = QStringLiteral("2025-01-05T15:07:00.000Z");
    insertRow(1, kAudit, QStringLiteral("event"), ts, QStringLiteral("failed"), QStringLiteral("{}"),
        QStringLiteral("unknown_channel"));
    insertRow(2, kAudit, QStringLiteral("event"), ts, QStringLiteral("failed"), QStringLiteral("{}"),
        QStringLiteral("channel_disabled"));
    insertRow(3, kAudit, QStringLiteral("event"), ts, QStringLiteral("failed"), QStringLiteral("{}"),
        QStringLiteral("rejected"));
    insertRow(4, kAudit, QStringLiteral("event"), ts, QStringLiteral("failed"), QStringLiteral("{}"),
        QStringLiteral("unreadable_item"));
    openShared()->execute(QStringLiteral("update sync_outbox set attempts = 3"));

    EXPECT_EQ(runTask(SyncOutbox::requeueRefusedForRetry()), 2);
    const auto all = rows();
    EXPECT_EQ(all[0].text(QStringLiteral("status")), QStringLiteral("pending"));
    EXPECT_EQ(all[0].text(QStringLiteral("last_error")), QStringLiteral("unknown_channel"));
    EXPECT_EQ(all[0].integer(QStringLiteral("attempts")), 3);
    EXPECT_EQ(all[1].text(QStringLiteral("status")), QStringLiteral("pending"));
    EXPECT_EQ(all[2].text(QStringLiteral("status")), QStringLiteral("failed"));
    EXPECT_EQ(all[3].text(QStringLiteral("status")), QStringLiteral("failed"));
    EXPECT_EQ(runTask(SyncOutbox::requeueRefusedForRetry()), 0);
}

TEST_F(SyncOutboxTest, StateValuesAreWrittenWithTheirTimeAndDeletedByNoValue)
{
    runTask(SyncOutbox::writeState(QStringLiteral("last_message"), QStringLiteral("Sent 3 items")));
    auto db = openShared();
    EXPECT_EQ(db->queryValue(QStringLiteral("select updated_at from sync_state where key = 'last_message'")),
        SqlValue(QStringLiteral("2025-01-05T15:07:00.000Z")));
    EXPECT_EQ(runTask(SyncOutbox::readState(QStringLiteral("last_message"))), QStringLiteral("Sent 3 items"));
    runTask(SyncOutbox::writeState(QStringLiteral("last_message"), std::nullopt));
    EXPECT_EQ(runTask(SyncOutbox::readState(QStringLiteral("last_message"))), std::nullopt);
    EXPECT_EQ(
        db->queryValue(QStringLiteral("select count(*) from sync_state where key = 'last_message'")), SqlValue(0));
}

TEST(SyncChannelsTest, TheThreeChannelsInTheirOrder)
{
    const auto &all = SyncChannels::all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, QStringLiteral("heartbeat"));
    EXPECT_EQ(all[0].title, QStringLiteral("PC status"));
    EXPECT_TRUE(all[0].internal && all[0].replacesPendingUpserts && all[0].enabledByDefault);
    EXPECT_EQ(all[1].name, QStringLiteral("report_verification"));
    EXPECT_EQ(all[1].title, QStringLiteral("Report QR verification"));
    EXPECT_TRUE(!all[1].internal && all[1].replacesPendingUpserts && all[1].enabledByDefault);
    EXPECT_EQ(all[2].name, QStringLiteral("audit"));
    EXPECT_EQ(all[2].title, QStringLiteral("Activity log"));
    EXPECT_TRUE(!all[2].internal && !all[2].replacesPendingUpserts && all[2].enabledByDefault);
    EXPECT_EQ(SyncChannels::byName(QStringLiteral("audit")), &all[2]);
    EXPECT_EQ(SyncChannels::byName(QStringLiteral("Audit")), nullptr);
    EXPECT_EQ(syncOpFromName(QStringLiteral("delete")), SyncOp::delete_);
    EXPECT_EQ(syncOpFromName(QStringLiteral("Delete")), std::nullopt);
}

TEST_F(SyncOutboxTest, StatusOfAFreshDatabaseAndAfterAPush)
{
    const SyncStatus fresh = runTask(readSyncStatus());
    EXPECT_EQ(fresh.pending, 0);
    EXPECT_EQ(fresh.failed, 0);
    EXPECT_EQ(fresh.held, 0);
    EXPECT_FALSE(fresh.lastSuccessAt);
    EXPECT_FALSE(fresh.lastMessage);
    EXPECT_FALSE(fresh.pausedReason);
    ASSERT_EQ(fresh.channelsEnabled.size(), SyncChannels::all().size());
    for (std::size_t i = 0; i < fresh.channelsEnabled.size(); ++i) {
        EXPECT_EQ(fresh.channelsEnabled[i].first, SyncChannels::all()[i].name);
        EXPECT_TRUE(fresh.channelsEnabled[i].second) << fresh.channelsEnabled[i].first.toStdString();
    }

    insertRow(
        1, kAudit, QStringLiteral("event"), QStringLiteral("2025-01-05T15:07:00.000Z"), QStringLiteral("pending"));
    runTask(SyncOutbox::setChannelEnabled(kReportVerification, false));
    runTask(
        SyncOutbox::writeState(QString::fromLatin1(kSyncLastSuccessKey), QStringLiteral("2025-01-05T15:08:09.000Z")));
    runTask(SyncOutbox::writeState(QString::fromLatin1(kSyncLastMessageKey), QStringLiteral("Sent 1")));
    const SyncStatus after = runTask(readSyncStatus());
    EXPECT_EQ(after.pending, 1);
    ASSERT_TRUE(after.lastSuccessAt);
    EXPECT_EQ(*after.lastSuccessAt, QDateTime(QDate(2025, 1, 5), QTime(15, 8, 9), Qt::UTC));
    EXPECT_EQ(after.lastMessage, QStringLiteral("Sent 1"));
    EXPECT_FALSE(after.isChannelEnabled(kReportVerification));
    EXPECT_TRUE(after.isChannelEnabled(kAudit));
}

} // namespace sync_outbox_test
