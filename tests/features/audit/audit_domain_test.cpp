#include "features/audit/domain/audit_use_cases.h"

#include "support/recording_audit.h"
#include "support/test_support.h"

using namespace quorvel;

TEST(AuditLabelsTest, ActionEntityAndSyncLabels)
{
    struct Case
    {
        const char *action, *actionLabel, *syncLabel;
    };
    const Case cases[] = {
        {"auth.login", "Auth Login", "Auth login"},
        {"report.pdf_generated", "Report Pdf Generated", "Report pdf generated"},
        {"doctor.created", "Doctor Created", "Doctor created"},
        {"stock_item.deleted", "Stock Item Deleted", "Stock item deleted"},
        {"a..b__c", "A B C", "A  b  c"},
        {"", "", "Activity"},
        {"._", "", "Activity"},
    };
    for (const Case &c : cases) {
        AuditLogEntry e;
        e.action = QString::fromUtf8(c.action);
        EXPECT_EQ(e.actionLabel(), QString::fromUtf8(c.actionLabel)) << c.action;
        EXPECT_EQ(auditSyncLabel(e.action), QString::fromUtf8(c.syncLabel)) << c.action;
    }
    EXPECT_EQ(auditEntityTypeLabel(QStringLiteral("stock_item")), QStringLiteral("Stock Item"));
    EXPECT_EQ(auditEntityTypeLabel(QStringLiteral("lab_profile")), QStringLiteral("Lab Profile"));
    EXPECT_EQ(auditEntityTypeLabel(QStringLiteral("_full__body_")), QStringLiteral("Full Body"));
    EXPECT_EQ(auditRecordTypes().size(), 17);
    EXPECT_EQ(auditRecordTypes().first(), QStringLiteral("patient"));
    EXPECT_EQ(auditRecordTypes().last(), QStringLiteral("sync"));
}

TEST(AuditLogEntryTest, MapsRowsAndRefusesBrokenOnes)
{
    Json row = {{"id", "1b4e28ba-2fa1-11d2-883f-0016cb6b2d45"}, {"entity_id", nullptr}, {"action", "auth.login"},
        {"entity_type", "session"}, {"description", "Signed in (Online Mode)"},
        {"performed_by_email", "lab@example.com"}, {"created_at", "2025-01-05T15:07:00.123456+00:00"}};
    const AuditLogEntry entry = AuditLogEntry::fromRow(row);
    EXPECT_EQ(entry.action, QStringLiteral("auth.login"));
    EXPECT_EQ(entry.performedByEmail, QStringLiteral("lab@example.com"));
    EXPECT_EQ(entry.createdAt, QDateTime(QDate(2025, 1, 5), QTime(15, 7, 0, 123), Qt::UTC));

    const std::pair<const char *, Json> broken[] = {
        {"id", nullptr},
        {"entity_id", 5},
        {"action", nullptr},
        {"description", 3},
        {"performed_by_email", nullptr},
        {"created_at", "yesterday"},
        {"created_at", nullptr},
    };
    for (const auto &[column, value] : broken) {
        Json bad = row;
        bad[column] = value;
        EXPECT_THROW(AuditLogEntry::fromRow(bad), std::invalid_argument) << column;
    }
    Json missing = row;
    missing.erase("entity_type");
    EXPECT_THROW(AuditLogEntry::fromRow(missing), std::invalid_argument);
}

TEST(AuditRecordingTest, ReportDocumentAndSmsEntries)
{
    auto repo = std::make_shared<test::RecordingAuditRepository>();
    LogAuditActionUseCase useCase(repo);
    ReportDetail detail;
    detail.id = QStringLiteral("r-1");
    detail.testName = QStringLiteral("Lipid Profile");
    detail.fullName = QStringLiteral("Jane Roe");
    detail.patientDisplayId = QStringLiteral("PT-00042");

    logReportDocument(useCase, QStringLiteral("report.printed"), detail, QStringLiteral("Printed"), 3);
    logReportDocument(useCase, QStringLiteral("report.pdf_generated"), detail, QStringLiteral("Generated PDF for"));
    logSmsSent(useCase, QStringLiteral("PT-00042"), QStringLiteral("p-9"), QStringLiteral("Jane Roe"),
        QStringLiteral("report-ready"));

    ASSERT_EQ(repo->actions.size(), 3);
    const AuditAction &printed = repo->actions[0];
    EXPECT_EQ(printed.entityType, QStringLiteral("report"));
    EXPECT_EQ(printed.entityId, QStringLiteral("r-1"));
    EXPECT_EQ(printed.description, QStringLiteral("Printed 3 tests — Jane Roe (PT-00042)"));
    EXPECT_EQ(printed.syncSummary, QStringLiteral("Printed 3 tests — PT-00042"));
    EXPECT_EQ(printed.metadata, (Json {{"tests", 3}}));

    EXPECT_EQ(repo->actions[1].description, QStringLiteral("Generated PDF for Lipid Profile — Jane Roe (PT-00042)"));
    EXPECT_EQ(repo->actions[1].metadata, (Json {{"tests", 1}}));

    const AuditAction &sms = repo->actions[2];
    EXPECT_EQ(sms.action, QStringLiteral("sms.sent"));
    EXPECT_EQ(sms.entityType, QStringLiteral("message"));
    EXPECT_EQ(sms.entityId, QStringLiteral("p-9"));
    EXPECT_EQ(sms.description, QStringLiteral("Sent report-ready SMS to Jane Roe (PT-00042)"));
    EXPECT_EQ(sms.syncSummary, QStringLiteral("Sent report-ready SMS to PT-00042"));
    EXPECT_FALSE(sms.metadata.has_value());
}

TEST(AuditRecordingTest, FailureNeverReachesTheCaller)
{
    auto repo = std::make_shared<test::RecordingAuditRepository>();
    repo->fail = true;
    LogAuditActionUseCase useCase(repo);
    EXPECT_NO_THROW(logSmsSent(useCase, QStringLiteral("PT-00001"), QStringLiteral("p"), QStringLiteral("A B"),
        QStringLiteral("registration")));
    // Awaited directly, the failure is visible to callers that want to drop it themselves.
    EXPECT_THROW(
        test::runTask(useCase(AuditAction {QStringLiteral("x.y"), QStringLiteral("sync"), QStringLiteral("d")})),
        AuditLogFailure);
}

namespace {

// Each write stays open until the test ends it, as a slow network would keep it; the entries are
// stored when their writes end, as a store that stamps them on arrival does.
class SlowAuditRepository : public AuditLogRepository
{
public:
    QCoro::Task<> logAction(AuditAction action) override
    {
        started.append(action.action);
        Completion<void> gate;
        gates.append(gate);
        co_await gate;
        if (action.action == failing)
            throw AuditLogFailure(QStringLiteral("The audit store is unavailable."));
        stored.append(action.action);
    }
    QCoro::Task<QList<AuditLogEntry>> getLogs() override { co_return {}; }

    QStringList started;
    QStringList stored;
    QList<Completion<void>> gates;
    QString failing;
};

} // namespace

TEST(AuditRecordingTest, EntriesStartedWithoutWaitingAreStoredInTheOrderOfTheirActions)
{
    struct Case
    {
        const char *name;
        QString failing; // the write that fails, if any
        QStringList stored;
    };
    const Case cases[] = {
        {"all written", QString(), {"report.pdf_generated", "report.pdf_downloaded", "report.printed"}},
        {"the first one fails", QStringLiteral("report.pdf_generated"), {"report.pdf_downloaded", "report.printed"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = std::make_shared<SlowAuditRepository>();
        repo->failing = c.failing;
        auto useCase = std::make_unique<LogAuditActionUseCase>(repo);
        for (const char *action : {"report.pdf_generated", "report.pdf_downloaded", "report.printed"})
            useCase->record(AuditAction {QString::fromLatin1(action), QStringLiteral("report"), QStringLiteral("d")});
        // The use case may go (a change of mode) while its writes are under way.
        useCase.reset();

        // Only the first write is under way; ending the later ones first changes nothing.
        ASSERT_EQ(repo->started, QStringList {"report.pdf_generated"});
        repo->gates[0].setValue();
        ASSERT_EQ(repo->started, (QStringList {"report.pdf_generated", "report.pdf_downloaded"}));
        repo->gates[1].setValue();
        ASSERT_EQ(repo->started.size(), 3);
        repo->gates[2].setValue();
        EXPECT_EQ(repo->stored, c.stored);
    }
}
