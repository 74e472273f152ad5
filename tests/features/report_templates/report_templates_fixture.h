#pragma once
// The report templates page and its form in a window with a route stack, over templates kept in
// memory whose changes can be held or made to fail.

#include "core/async/completion.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/report_templates/presentation/report_templates_providers.h"
#include "features/report_templates/presentation/report_templates_screen.h"
#include "support/recording_audit.h"
#include "support/test_support.h"

#include <QLabel>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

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
        std::optional<ReportTemplate> active;
        for (ReportTemplate &t : stored) {
            t.isDefault = t.id == id;
            if (t.isDefault)
                active = t;
        }
        if (!active)
            throw ReportTemplateFailure(report_template_failure::kActivate);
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

inline ReportTemplate templateNamed(const QString &id, const QString &name, bool active = false)
{
    ReportTemplate t;
    t.id = id;
    t.name = name;
    t.isDefault = active;
    return t;
}

struct FailureCase
{
    std::exception_ptr failure;
    QString shown;
};

// A failure of the feature's own type shows its sentence; any other error the fixed one.
inline std::vector<FailureCase> failureCases(const QString &ownSentence, const QString &fixedSentence)
{
    return {{std::make_exception_ptr(ReportTemplateFailure(ownSentence)), ownSentence},
        {std::make_exception_ptr(std::runtime_error("socket closed")), fixedSentence}};
}

class ReportTemplatesUiTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        container.overrideWithValue<ReportTemplateRepository>(reportTemplateRepositoryProvider, templates);
        recordAuditInto(container, audit);
    }
    void TearDown() override
    {
        window.reset();
        UiTest::TearDown();
    }

    // The page pushed on a fresh window, its list loaded.
    ReportTemplatesScreen *openScreen(QSize size = QSize(1000, 800))
    {
        window = std::make_unique<NavigatorWindow>(size);
        auto *screen = new ReportTemplatesScreen(container);
        window->navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([&] {
            return container.read(reportTemplatesControllerProvider)->state().state()
                != AsyncValue<QList<ReportTemplate>>::State::Loading;
        }));
        QCoreApplication::processEvents();
        return screen;
    }

    // Closes the window and lets its screens go, so the next case starts afresh.
    void closeWindow()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    Navigator *navigator() const { return window->navigator(); }
    QString message() const { return navigator()->messenger()->currentText(); }
    MessageKind messageKind() const { return navigator()->messenger()->currentKind(); }
    bool messageShown() const { return navigator()->messenger()->isShowing(); }

    template<typename T>
    T *top() const
    {
        return dynamic_cast<T *>(navigator()->topScreen());
    }

    static QStringList cardNames(const ReportTemplatesScreen *screen)
    {
        QStringList names;
        for (TemplateCard *card : screen->cards())
            names << card->reportTemplate().name;
        return names;
    }

    static QStringList labelTexts(const QWidget *root)
    {
        QStringList texts;
        for (const QLabel *label : root->findChildren<QLabel *>()) {
            if (label->isVisibleTo(root->window()))
                texts << label->text();
        }
        return texts;
    }

    AppContainer container;
    std::shared_ptr<FakeReportTemplates> templates = std::make_shared<FakeReportTemplates>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    std::unique_ptr<NavigatorWindow> window;
};

} // namespace quorvel::test
