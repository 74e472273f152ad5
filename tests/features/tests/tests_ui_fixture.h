#pragma once

// The Tests section's screens offscreen: the catalogue, the stock and the Full Body Tests in memory behind their
// controllers, audit entries recorded, animations instant and a window with a route stack.

#include "core/auth/data_mode.h"
#include "core/di/app_container.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/ui_test_fixture.h"
#include "features/stock/presentation/stock_providers.h"
#include "features/tests/presentation/tests_providers.h"
#include "support/fake_catalogue_repositories.h"
#include "support/fake_full_body_repository.h"
#include "support/recording_audit.h"
#include "support/test_support.h"

namespace quorvel::test {

class TestsUiTest : public UiFixture<AppSupportTest>
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        recordAuditInto(container, audit);
        container.overrideWith(
            getTestsUseCaseProvider, [this](AppContainer &) { return std::make_shared<GetTestsUseCase>(tests); });
        container.overrideWith(
            addTestUseCaseProvider, [this](AppContainer &) { return std::make_shared<AddTestUseCase>(tests); });
        container.overrideWith(
            updateTestUseCaseProvider, [this](AppContainer &) { return std::make_shared<UpdateTestUseCase>(tests); });
        container.overrideWith(
            deleteTestUseCaseProvider, [this](AppContainer &) { return std::make_shared<DeleteTestUseCase>(tests); });
        container.overrideWith(getStockItemsUseCaseProvider,
            [this](AppContainer &) { return std::make_shared<GetStockItemsUseCase>(stock); });
        useFullBody(container, bundles);
    }

    void TearDown() override
    {
        window.reset();
        // The process-wide mirror of the mode goes back to its start.
        container.read(activeDataModeProvider)->setMode(DataMode::online);
        UiFixture::TearDown();
    }

    // Lets what was closed go: deferred deletions run and unwatched values are dropped, so the
    // next screen or dialog starts afresh, as it does on a later turn of the event loop.
    static void settle()
    {
        for (int i = 0; i < 2; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    Navigator *navigator() const { return window->navigator(); }
    QWidget *home() const { return window->home(); }
    FloatingMessenger *messenger() const { return navigator()->messenger(); }
    // The floating message on screen, or empty.
    QString floating() const { return messenger()->isShowing() ? messenger()->currentText() : QString(); }

    static LabTest labTest(const QString &id, const QString &name, std::optional<QString> shortName = std::nullopt)
    {
        LabTest test;
        test.id = id;
        test.name = name;
        test.shortName = std::move(shortName);
        return test;
    }

    AppContainer container;
    std::shared_ptr<FakeTestRepository> tests = std::make_shared<FakeTestRepository>();
    std::shared_ptr<FakeStockRepository> stock = std::make_shared<FakeStockRepository>();
    std::shared_ptr<FakeFullBodyRepository> bundles = std::make_shared<FakeFullBodyRepository>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    std::unique_ptr<NavigatorWindow> window = std::make_unique<NavigatorWindow>(QSize(1100, 860));
};

} // namespace quorvel::test
