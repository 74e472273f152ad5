#pragma once

// The lab's report templates in memory, for the templates page and for the documents that read
// the active template.

#include "core/async/completion.h"
#include "features/report_templates/data/report_template_data.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace quorvel::test {

// Stores as the real repositories do (new first, not active; updates keep the flag; one active).
// `gate`, while set, holds every change until it completes (`loadGate` every load); a set failure is
// thrown instead.
class FakeReportTemplates : public ReportTemplateRepository
{
public:
    QCoro::Task<QList<ReportTemplate>> getTemplates() override
    {
        ++loads;
        if (loadGate) {
            Completion<void> waiting = *loadGate;
            co_await waiting;
        }
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        // A copy: returning the member itself would move it out.
        const QList<ReportTemplate> answer = stored;
        co_return answer;
    }
    QCoro::Task<ReportTemplate> createTemplate(ReportTemplateFormData data) override
    {
        created.append(data);
        QCoro::Task<> holding = hold(saveFailure);
        co_await std::move(holding);
        ReportTemplate t = fromForm(QStringLiteral("new-%1").arg(created.size()), data);
        stored.prepend(t);
        co_return t;
    }
    QCoro::Task<ReportTemplate> updateTemplate(QString id, ReportTemplateFormData data) override
    {
        updated.append({id, data});
        QCoro::Task<> holding = hold(saveFailure);
        co_await std::move(holding);
        for (ReportTemplate &t : stored) {
            if (t.id == id) {
                ReportTemplate updated = fromForm(id, data);
                updated.isDefault = t.isDefault;
                t = updated;
                co_return updated;
            }
        }
        throw ReportTemplateFailure(report_template_failure::kUpdate);
    }
    QCoro::Task<> deleteTemplate(QString id) override
    {
        deleted.append(id);
        QCoro::Task<> holding = hold(deleteFailure);
        co_await std::move(holding);
        stored.removeIf([&](const ReportTemplate &t) { return t.id == id; });
    }
    QCoro::Task<ReportTemplate> setDefaultTemplate(QString id) override
    {
        activated.append(id);
        QCoro::Task<> holding = hold(activateFailure);
        co_await std::move(holding);
        // A template it does not hold fails and changes nothing.
        if (std::none_of(stored.begin(), stored.end(), [&](const ReportTemplate &t) { return t.id == id; }))
            throw ReportTemplateFailure(report_template_failure::kActivate);
        std::optional<ReportTemplate> active;
        for (ReportTemplate &t : stored) {
            t.isDefault = t.id == id;
            if (t.isDefault)
                active = t;
        }
        co_return *active;
    }

    static ReportTemplate fromForm(const QString &id, const ReportTemplateFormData &data)
    {
        ReportTemplate t;
        t.id = id;
        t.name = data.name;
        t.footerText = data.footerText;
        t.disclaimerText = data.disclaimerText;
        t.showTestPrice = data.showTestPrice;
        t.showSignatureArea = data.showSignatureArea;
        t.accentColorHex = data.accentColorHex;
        return t;
    }

    QList<ReportTemplate> stored;
    std::exception_ptr loadFailure;
    std::exception_ptr saveFailure;
    std::exception_ptr deleteFailure;
    std::exception_ptr activateFailure;
    std::optional<Completion<void>> gate;
    std::optional<Completion<void>> loadGate;
    int loads = 0;
    QList<ReportTemplateFormData> created;
    QList<std::pair<QString, ReportTemplateFormData>> updated;
    QStringList deleted;
    QStringList activated;

private:
    // Waits for the gate, then fails with `failure` when one is set.
    QCoro::Task<> hold(std::exception_ptr failure)
    {
        if (gate) {
            Completion<void> waiting = *gate;
            co_await waiting;
        }
        if (failure)
            std::rethrow_exception(failure);
    }
};

} // namespace quorvel::test
