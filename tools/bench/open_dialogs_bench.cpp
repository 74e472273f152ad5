// How long the window stands still while a dialog opens: the save dialog (a report's Generate
// PDF, built ahead as the report screens have it), Add Patient, the sync sign-in and the sign-in
// screen. Each is opened from an idle window,
// the time taken from the click's handler to the dialog drawn on screen, three times: the first
// opening in the run and two more. The lab's size does not enter: the forms read their lists from
// memory here.
//
//   build/release/bin/bench_open_dialogs
// prints "<dialog>_first_ms: N" and "<dialog>_again_ms: N" per dialog and, last,
// "open_dialog_worst_first_ms: N".

#include "app.h"
#include "core/async/shared_task.h"
#include "core/config/app_paths.h"
#include "core/di/app_container.h"
#include "core/printing/printing_service.h"
#include "core/widgets/animations.h"
#include "core/widgets/navigator.h"
#include "features/auth/presentation/auth_screen.h"
#include "features/auth/presentation/sync_sign_in_dialog.h"
#include "features/billing/presentation/billing_providers.h"
#include "features/doctors/presentation/doctors_providers.h"
#include "features/notifications/presentation/notifications_providers.h"
#include "features/patients/presentation/patient_form_dialog.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/tests/presentation/tests_providers.h"
#include "support/fake_catalogue_repositories.h"
#include "support/fake_notification_repository.h"
#include "support/fake_patient_repositories.h"
#include "support/fake_staff_repositories.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace quorvel;

namespace {

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

template<typename Done>
bool waitFor(Done done)
{
    QElapsedTimer budget;
    budget.start();
    while (!done() && budget.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

QFileDialog *visibleFileDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The time from `open` to the first frame of what it opened (`shown` true), then `close`.
double timeOpening(const std::function<void()> &open, const std::function<bool()> &shown,
    const std::function<void()> &close, QWidget &window)
{
    settle();
    QElapsedTimer timer;
    timer.start();
    open();
    if (!waitFor(shown))
        return -1;
    window.repaint();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    close();
    settle();
    return ms;
}

QCoro::Task<> openAddPatient(AppContainer &container, QWidget *context)
{
    QCoro::Task<PatientFormResult> showing = showPatientFormDialog(container, context);
    co_await std::move(showing);
}

QCoro::Task<> openSaveDialog(QWidget *context)
{
    QCoro::Task<bool> saving = PrintingService::current().saveAs(
        context, PrintableDocument {QStringLiteral("PT-00001_CBC_report.pdf"), [] { return QByteArray("%PDF"); }, {}});
    co_await std::move(saving);
}

QCoro::Task<> openSyncSignIn(AppContainer &container, QWidget *context)
{
    QCoro::Task<bool> signingIn
        = showSyncSignInDialog(context, container, QStringLiteral("lab@example.org"), QString());
    co_await std::move(signingIn);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir userFolders;
    if (!userFolders.isValid())
        return 1;
    AppPaths::sandboxUserFolders(userFolders.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Animations::setInstant(true);
    QuorvelApp::applyApplicationSettings();

    AppContainer container;
    auto patients = std::make_shared<test::FakePatients>();
    auto catalogue = std::make_shared<test::FakeTestRepository>();
    for (int i = 0; i < 120; ++i)
        catalogue->stored.append(test::catalogueTest(qPrintable(QStringLiteral("Test %1").arg(i)), 100 + i));
    auto doctors = std::make_shared<test::FakeDoctors>();
    for (int i = 0; i < 40; ++i) {
        Doctor doctor;
        doctor.id = QStringLiteral("d-%1").arg(i);
        doctor.name = QStringLiteral("Dr. Doctor %1").arg(i);
        doctors->stored.append(doctor);
    }
    container.overrideWithValue<PatientRepository>(patientRepositoryProvider, patients);
    container.overrideWithValue<TestRepository>(testRepositoryProvider, catalogue);
    container.overrideWithValue<DoctorRepository>(doctorRepositoryProvider, doctors);
    container.overrideWithValue<BillingRepository>(billingRepositoryProvider, std::make_shared<test::FakeBilling>());
    container.overrideWithValue<NotificationRepository>(
        notificationRepositoryProvider, std::make_shared<test::FakeNotifications>());

    QuorvelApp window([] { return new QWidget; });
    window.resize(1440, 900);
    window.show();
    settle();
    Navigator *navigator = window.navigator();
    QWidget *home = navigator->topScreen();
    // What a screen holds while it shows: the patients and the catalogue are read before Add
    // Patient is pressed.
    ProviderWatch<PatientsController> patientsWatch(container, patientsControllerProvider);
    ProviderWatch<TestsController> testsWatch(container, testsControllerProvider);
    patientsWatch.get();
    testsWatch.get();
    settle();

    struct Dialog
    {
        const char *name;
        std::function<void()> open;
        std::function<bool()> shown;
        std::function<void()> close;
    };
    const auto topIsNot = [navigator, home] { return navigator->topScreen() && navigator->topScreen() != home; };
    const auto popAll = [navigator, home] {
        while (navigator->topScreen() != home && navigator->pop()) { }
    };
    const Dialog dialogs[] = {
        {"save_dialog", [&window] { fireAndForget(openSaveDialog(&window), QStringLiteral("bench: save")); },
            [] { return visibleFileDialog() != nullptr; },
            [] {
                if (QFileDialog *dialog = visibleFileDialog())
                    dialog->reject();
            }},
        {"add_patient",
            [&container, home] {
                fireAndForget(openAddPatient(container, home), QStringLiteral("bench: add patient"));
            },
            topIsNot, popAll},
        {"sync_sign_in",
            [&container, home] {
                fireAndForget(openSyncSignIn(container, home), QStringLiteral("bench: sync sign-in"));
            },
            topIsNot, popAll},
        {"sign_in_screen", [&container, navigator] { navigator->push(new AuthScreen(container)); }, topIsNot, popAll},
    };

    // QUORVEL_BENCH_WARM_FILE_DIALOG=1: one save dialog built and dropped unseen first, to see
    // what of its cost is the first one's alone.
    if (qEnvironmentVariableIntValue("QUORVEL_BENCH_WARM_FILE_DIALOG") == 1) {
        QElapsedTimer timer;
        timer.start();
        delete new QFileDialog(&window, QStringLiteral("warm"));
        std::printf("warm_file_dialog_ms: %.1f\n", double(timer.nsecsElapsed()) / 1e6);
    }
    // As the report screens do when they show (and the service after each save): the save dialog
    // is built ahead; the user presses Save more than half a second later.
    const auto beforeOpening = [home](const Dialog &dialog) {
        if (QLatin1String(dialog.name) != QLatin1String("save_dialog"))
            return;
        PrintingService::current().prepareSaveDialog(home);
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 600)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    double worstFirst = 0;
    for (const Dialog &dialog : dialogs) {
        beforeOpening(dialog);
        const double first = timeOpening(dialog.open, dialog.shown, dialog.close, window);
        double again = 0;
        for (int i = 0; i < 2; ++i) {
            beforeOpening(dialog);
            again = std::max(again, timeOpening(dialog.open, dialog.shown, dialog.close, window));
        }
        std::printf("%s_first_ms: %.1f\n%s_again_ms: %.1f\n", dialog.name, first, dialog.name, again);
        worstFirst = std::max(worstFirst, first);
    }
    std::printf("open_dialog_worst_first_ms: %.1f\n", worstFirst);
    return 0;
}
