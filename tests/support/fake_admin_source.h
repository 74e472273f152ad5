#pragma once
// The operator's procedures answered by the test: `is_admin` when the test settles it, the lists
// from rows the test sets (or a failure), and the SMS changes recorded.

#include "core/async/completion.h"
#include "features/admin/data/admin_remote_data_source.h"

#include <QStringList>

#include <stdexcept>

namespace quorvel::test {

class FakeAdminSource : public AdminRemoteDataSource
{
public:
    QCoro::Task<bool> isCurrentUserAdmin() override
    {
        ++asked;
        Completion<bool> answer = pending;
        co_return co_await answer;
    }
    QCoro::Task<Rows> listLabs() override
    {
        ++labCalls;
        co_return answerOrThrow(labs, failLabs);
    }
    QCoro::Task<Rows> getLabAuditLogs(QString ownerId) override
    {
        auditOwners.append(ownerId);
        co_return answerOrThrow(audit, failAudit);
    }
    QCoro::Task<Rows> getLabNotifications(QString ownerId) override
    {
        notificationOwners.append(ownerId);
        co_return answerOrThrow(notifications, failNotifications);
    }
    QCoro::Task<> setSmsEnabled(bool enabled, QString ownerId) override
    {
        if (failSms)
            throw std::runtime_error("rpc failed");
        smsChanges.append(ownerId + (enabled ? QStringLiteral("=on") : QStringLiteral("=off")));
        for (Json &row : labs) {
            if (row.value("owner_id", std::string()) == ownerId.toStdString())
                row["sms_enabled"] = enabled;
        }
        co_return;
    }

    Completion<bool> pending;
    int asked = 0;
    int labCalls = 0;
    Rows labs;
    Rows audit;
    Rows notifications;
    bool failLabs = false;
    bool failAudit = false;
    bool failNotifications = false;
    bool failSms = false;
    QStringList auditOwners;
    QStringList notificationOwners;
    QStringList smsChanges;

private:
    static Rows answerOrThrow(const Rows &rows, bool fail)
    {
        if (fail)
            throw std::runtime_error("rpc failed");
        return rows;
    }
};

// A lab row as `admin_list_labs` gives it.
inline Json labRow(const char *ownerId, const char *labName, bool smsEnabled)
{
    return Json {{"owner_id", ownerId}, {"lab_name", labName}, {"owner_name", std::string("Owner of ") + labName},
        {"email", std::string(ownerId) + "@lab.example"}, {"mobile_number", "+1 555 0100"}, {"sms_enabled", smsEnabled},
        {"created_at", "2026-03-07T09:30:00Z"}};
}

} // namespace quorvel::test
