/*
 * Registers the tests feature's data sources, repository and use cases in the app container and
 * keeps the list of tests that screens watch up to date. The repository provider picks a local or
 * a remote implementation from the data mode, and each use case reads that repository.
 * TestsController loads the list through the get use case. Each add, update or delete awaits its
 * use case, checks that the controller still exists, edits the list in place, and then records an
 * audit entry.
 */
#include "features/tests/presentation/tests_providers.h"

#include "core/auth/data_mode.h"
#include "core/auth/offline_owner.h"
#include "core/auth/signed_in_user.h"
#include "core/config/supabase_bootstrap.h"
#include "core/database/local_database.h"
#include "features/audit/presentation/audit_providers.h"
#include "features/tests/data/test_repository_impl.h"

#include <QPointer>

namespace quorvel {

const Provider<TestRemoteDataSource> testRemoteDataSourceProvider("testRemoteDataSourceProvider", [](AppContainer &c) {
    // Watching the signed-in user rebuilds the remote source whenever the user changes.
    watchSignedInUser(c);
    return std::make_shared<TestRemoteDataSource>(c.read(supabaseClientProvider));
});

const Provider<TestLocalDataSource> testLocalDataSourceProvider("testLocalDataSourceProvider", [](AppContainer &c) {
    return std::make_shared<TestLocalDataSource>(requireOfflineOwnerId(c), c.read(localDatabaseProvider));
});

const Provider<TestRepository> testRepositoryProvider(
    "testRepositoryProvider", [](AppContainer &c) -> std::shared_ptr<TestRepository> {
        // The data mode is watched, so switching between offline and online rebuilds the
        // repository and, through it, the use cases that read it.
        if (watchDataMode(c) == DataMode::offline)
            return std::make_shared<TestLocalRepositoryImpl>(c.read(testLocalDataSourceProvider));
        return std::make_shared<TestRepositoryImpl>(c.read(testRemoteDataSourceProvider));
    });

const Provider<GetTestsUseCase> getTestsUseCaseProvider(
    "getTestsUseCaseProvider", [](AppContainer &c) { return std::make_shared<GetTestsUseCase>(c.read(testRepositoryProvider)); });

const Provider<AddTestUseCase> addTestUseCaseProvider(
    "addTestUseCaseProvider", [](AppContainer &c) { return std::make_shared<AddTestUseCase>(c.read(testRepositoryProvider)); });

const Provider<UpdateTestUseCase> updateTestUseCaseProvider("updateTestUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<UpdateTestUseCase>(c.read(testRepositoryProvider)); });

const Provider<DeleteTestUseCase> deleteTestUseCaseProvider("deleteTestUseCaseProvider",
    [](AppContainer &c) { return std::make_shared<DeleteTestUseCase>(c.read(testRepositoryProvider)); });

void TestsController::reload()
{
    // The list is loaded through the get use case, and a failure is reported with
    // test_failure::kLoad.
    loadWith<TestFailure>(getTestsUseCaseProvider, test_failure::kLoad);
}

void TestsController::record(const QString &action, const QString &id, const QString &description)
{
    recordAudit(m_container, AuditAction {action, QStringLiteral("test"), description, id, std::nullopt, std::nullopt});
}

QCoro::Task<> TestsController::addTest(TestFormData data)
{
    // The QPointer shows whether the controller was destroyed while the use case was awaited; if
    // it was, the edit and the audit entry are skipped.
    QPointer<TestsController> self(this);
    auto useCase = readOrFail<TestFailure>(addTestUseCaseProvider, test_failure::kAdd);
    QCoro::Task<LabTest> adding = (*useCase)(std::move(data));
    const LabTest stored = co_await std::move(adding);
    if (!self)
        co_return;
    // A new test goes to the front of the list, which keeps the newest-first order.
    self->edit([&](QList<LabTest> &list) { list.prepend(stored); });
    self->record(QStringLiteral("test.created"), stored.id, QStringLiteral("Added test ") + stored.name);
}

QCoro::Task<> TestsController::updateTest(QString id, TestFormData data)
{
    QPointer<TestsController> self(this);
    auto useCase = readOrFail<TestFailure>(updateTestUseCaseProvider, test_failure::kUpdate);
    QCoro::Task<LabTest> updating = (*useCase)(id, std::move(data));
    const LabTest stored = co_await std::move(updating);
    if (!self)
        co_return;
    self->edit([&](QList<LabTest> &list) {
        // Every entry with this id is replaced; if none matches, the list is left unchanged.
        for (LabTest &test : list) {
            if (test.id == id)
                test = stored;
        }
    });
    self->record(QStringLiteral("test.updated"), stored.id, QStringLiteral("Updated test ") + stored.name);
}

QCoro::Task<> TestsController::deleteTest(QString id)
{
    QPointer<TestsController> self(this);
    std::optional<QString> name;
    // The name is looked up before deleting because the test leaves the list afterwards, and the
    // audit text needs it.
    for (const LabTest &test : currentList()) {
        if (test.id == id) {
            name = test.name;
            break;
        }
    }
    auto useCase = readOrFail<TestFailure>(deleteTestUseCaseProvider, test_failure::kDelete);
    QCoro::Task<> deleting = (*useCase)(id);
    co_await std::move(deleting);
    if (!self)
        co_return;
    self->edit([&](QList<LabTest> &list) { list.removeIf([&](const LabTest &test) { return test.id == id; }); });
    self->record(QStringLiteral("test.deleted"), id,
        name ? QStringLiteral("Deleted test ") + *name : QStringLiteral("Deleted a test"));
}

const Provider<TestsController> testsControllerProvider(
    "testsControllerProvider",
    [](AppContainer &c) {
        // The list belongs to the session's lab.
        watchSession(c);
        // reload runs when the controller is created, so each new controller starts loading at
        // once.
        auto controller = std::make_shared<TestsController>(c);
        controller->reload();
        return controller;
    },
    ProviderLifetime::autoDispose);

} // namespace quorvel
