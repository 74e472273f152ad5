#pragma once

// A container for the result entry screens: the catalogue, the reports, the technicians, the
// patient messages and the audit log in memory, and a window to push the screens on.

#include "core/di/app_container.h"
#include "features/notifications/presentation/notifications_providers.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/technicians/presentation/technicians_providers.h"
#include "features/tests/presentation/tests_providers.h"
#include "support/fake_catalogue_repositories.h"
#include "support/fake_notification_repository.h"
#include "support/fake_report_repository.h"
#include "support/fake_staff_repositories.h"
#include "support/recording_audit.h"
#include "support/ui_test.h"

#include <initializer_list>

namespace quorvel::test {

inline TestParameter resultParameter(
    const char *name, const char *unit, const char *normal, const char *male = nullptr, const char *female = nullptr)
{
    const auto text = [](const char *s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; };
    return TestParameter {QString::fromUtf8(name), text(unit), text(normal), text(male), text(female)};
}

inline LabTest catalogueTest(const char *name, QList<TestParameter> parameters)
{
    LabTest test;
    test.id = QStringLiteral("test-") + QString::fromUtf8(name);
    test.name = QString::fromUtf8(name);
    test.parameters = std::move(parameters);
    return test;
}

inline LabTest cbc()
{
    return catalogueTest("CBC",
        {resultParameter("Hemoglobin", "g/dL", "12-16", "13-17", "12-15"), resultParameter("WBC", "10^3/uL", "4-11"),
            resultParameter("Platelets", nullptr, "150-400")});
}

inline LabTest lipid()
{
    return catalogueTest("Lipid Profile",
        {resultParameter("Total Cholesterol", "mg/dL", "<200"), resultParameter("HDL", "mg/dL", ">40"),
            resultParameter("Triglycerides", "mg/dL", "50-150")});
}

inline LabTest widal()
{
    return catalogueTest("Widal Test", {});
}

// A saved entry with (parameter, value) results.
inline ExistingResultEntry saved(std::initializer_list<std::pair<const char *, const char *>> values,
    std::optional<QString> technicianId = std::nullopt, std::optional<QString> technicianName = std::nullopt)
{
    ExistingResultEntry entry;
    entry.technicianId = std::move(technicianId);
    entry.technicianName = std::move(technicianName);
    for (const auto &[name, value] : values)
        entry.reportResults.append(
            {QString::fromUtf8(name), std::nullopt, std::nullopt, QString::fromUtf8(value), ResultFlag::unknown});
    return entry;
}

class ResultEntryFixture : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        container.overrideWithValue<TestRepository>(testRepositoryProvider, catalogue);
        container.overrideWithValue<ReportRepository>(reportRepositoryProvider, reports);
        container.overrideWithValue<TechnicianRepository>(technicianRepositoryProvider, technicians);
        container.overrideWithValue<NotificationRepository>(notificationRepositoryProvider, sms);
        recordAuditInto(container, audit);
        technicians->stored = {technician("t-1", "Ravi"), technician("t-2", "Meena")};
        patient.id = QStringLiteral("p-1");
        patient.patientNumber = 42;
        patient.fullName = QStringLiteral("Asha Rao");
        patient.gender = QStringLiteral("Male");
        patient.mobileNumber = QStringLiteral(" 98450 12345 ");
        patient.selectedTests = {QStringLiteral("CBC")};
        openWindow(QSize(900, 900));
    }

    static Technician technician(const char *id, const char *name)
    {
        Technician t;
        t.id = QString::fromUtf8(id);
        t.name = QString::fromUtf8(name);
        return t;
    }

    NavigatorWindow &host() const { return *window(); }

    // Goes back from the screen on top and lets it go, with the lists only it watched.
    void closeScreen()
    {
        host().navigator()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Watches the reports list as a screen showing it would: it loads now and again after each
    // invalidation.
    void watchReports()
    {
        m_reportsWatch = std::make_unique<ProviderWatch<ReportsNotifier>>(
            container, reportsProvider, [this] { m_reportsWatch->get(); });
        m_reportsWatch->get();
    }

    // The one recorded entry with this action id (a test failure when there is none).
    const AuditAction &actionNamed(const char *action) const
    {
        for (const AuditAction &entry : audit->actions) {
            if (entry.action == QString::fromLatin1(action))
                return entry;
        }
        ADD_FAILURE() << "no audit entry " << action;
        static const AuditAction none;
        return none;
    }

    std::shared_ptr<FakeTestRepository> catalogue = std::make_shared<FakeTestRepository>();
    std::shared_ptr<FakeReportRepository> reports = std::make_shared<FakeReportRepository>();
    std::shared_ptr<FakeTechnicians> technicians = std::make_shared<FakeTechnicians>();
    std::shared_ptr<FakeNotifications> sms = std::make_shared<FakeNotifications>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    AppContainer container;
    Patient patient;

private:
    std::unique_ptr<ProviderWatch<ReportsNotifier>> m_reportsWatch;
};

} // namespace quorvel::test
