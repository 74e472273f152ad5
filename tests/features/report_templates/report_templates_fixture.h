#pragma once
// The report templates page and its form in a window with a route stack, over templates kept in
// memory whose changes can be held or made to fail.

#include "core/async/completion.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/report_templates/presentation/report_templates_providers.h"
#include "features/report_templates/presentation/report_templates_screen.h"
#include "support/fake_report_templates.h"
#include "support/recording_audit.h"
#include "support/test_support.h"

#include <QLabel>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvel::test {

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
