#pragma once

#include "core/di/app_container.h"
#include "core/di/list_controller.h"
#include "features/tests/data/test_local_data_source.h"
#include "features/tests/data/test_remote_data_source.h"
#include "features/tests/domain/test_use_cases.h"

namespace quorvel {

extern const Provider<TestRemoteDataSource> testRemoteDataSourceProvider;
// Fails while no offline owner is set.
extern const Provider<TestLocalDataSource> testLocalDataSourceProvider;
// Follows the data mode.
extern const Provider<TestRepository> testRepositoryProvider;
extern const Provider<GetTestsUseCase> getTestsUseCaseProvider;
extern const Provider<AddTestUseCase> addTestUseCaseProvider;
extern const Provider<UpdateTestUseCase> updateTestUseCaseProvider;
extern const Provider<DeleteTestUseCase> deleteTestUseCaseProvider;

// The one in-memory list of the lab's tests that screens watch, in display order: after a load
// newest change first; changes made here edit the list in place without reloading. Each change
// goes to the repository of the current data mode and, once it succeeded, writes its audit entry
// without waiting. A failed change leaves the list alone and fails with the TestFailure.
class TestsController : public ListController<LabTest>
{
public:
    using ListController::ListController;

    // Loads the list again.
    void reload();

    QCoro::Task<> addTest(TestFormData data);
    QCoro::Task<> updateTest(QString id, TestFormData data);
    QCoro::Task<> deleteTest(QString id);

private:
    void record(const QString &action, const QString &id, const QString &description);
};

// Auto-disposed: a new controller (a new visit) loads the list again. Rebuilt when the session
// (mode, owner, signed-in user) changes.
extern const Provider<TestsController> testsControllerProvider;

} // namespace quorvel
