// Loads 100,000 patients into the Patients section and types into its search box one key at a
// time (a name, a display id and a mobile number, each typed and deleted again), timing each
// keystroke from the key to the repainted window: the filter, the table's new rows and the paint.
// Also times the load: from the screen's creation to the first painted table. Prints the median
// per keystroke and the load in milliseconds. Usage: bench_patients_filter [patients] [rounds]
#include "keystroke_timing.h"

#include "core/config/app_paths.h"
#include "core/di/app_container.h"
#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"
#include "core/widgets/search_field.h"
#include "features/patients/presentation/patients_providers.h"
#include "features/patients/presentation/patients_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quorvel;

namespace {

// `count` patients whose names, doctors, tests and mobile numbers vary like a real registry's.
class GeneratedPatients : public PatientRepository
{
public:
    explicit GeneratedPatients(int count)
    {
        static const char *const kFirst[] = {"Asha", "Ravi", "Meena", "Joseph", "Fatima", "Arjun", "Kavita", "Suresh",
            "Priya", "Imran", "Lakshmi", "Vikram", "Neha", "Rahul", "Sunita", "Anil"};
        static const char *const kLast[] = {"Verma", "Kumar", "Iyer", "D'Souza", "Shaikh", "Pillai", "Sen", "Nair",
            "Reddy", "Khan", "Menon", "Singh", "Gupta", "Das", "Rao"};
        static const char *const kTests[]
            = {"CBC", "ESR", "Lipid Profile", "Thyroid Profile", "HbA1c", "Urine Routine"};
        const QDateTime start(QDate(2020, 1, 1), QTime(8, 0));
        for (int i = 0; i < count; ++i) {
            Patient p;
            p.id = QString::number(i);
            p.patientNumber = count - i;
            p.fullName = QStringLiteral("%1 %2").arg(
                QLatin1String(kFirst[i % std::size(kFirst)]), QLatin1String(kLast[(i / 7) % std::size(kLast)]));
            p.gender = QStringLiteral("Female");
            p.age = 1 + i % 90;
            if (i % 5 != 0)
                p.mobileNumber = QStringLiteral("9%1").arg(qint64(100000000) + i * 7919LL % 900000000);
            if (i % 3 != 0)
                p.doctorName = QStringLiteral("Dr. %1").arg(QLatin1String(kLast[i % std::size(kLast)]));
            for (int t = 0; t < 1 + i % 4; ++t)
                p.selectedTests << QLatin1String(kTests[(i + t) % std::size(kTests)]);
            p.createdAt = start.addSecs(qint64(count - i) * 900);
            m_patients.append(p);
        }
    }
    QCoro::Task<QList<Patient>> getPatients() override
    {
        QList<Patient> copy = m_patients;
        co_return copy;
    }
    QCoro::Task<Patient> addPatient(CreatePatientRequest) override { co_return Patient {}; }
    QCoro::Task<Patient> updatePatient(QString, CreatePatientRequest) override { co_return Patient {}; }
    QCoro::Task<> deletePatient(QString) override { co_return; }

private:
    QList<Patient> m_patients;
};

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
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    Animations::setInstant(true);
    AppTheme::light().apply();

    AppContainer container;
    container.overrideWithValue<PatientRepository>(
        patientRepositoryProvider, std::make_shared<GeneratedPatients>(count));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    window.resize(1280, 800);
    window.show();
    bench::settle();

    QElapsedTimer loadTimer;
    loadTimer.start();
    auto *screen = new PatientsScreen(container);
    layout->addWidget(screen);
    while (screen->content() == PatientsScreen::Content::loading && loadTimer.elapsed() < 60000)
        QCoreApplication::processEvents();
    bench::settle();
    window.repaint();
    const double loadMs = loadTimer.nsecsElapsed() / 1e6;
    if (screen->content() != PatientsScreen::Content::list) {
        std::fprintf(stderr, "the patients did not load\n");
        return 1;
    }

    QLineEdit *editor = screen->searchField()->editor();
    editor->setFocus();
    const QStringList typed {QStringLiteral("meena iyer"), QStringLiteral("pt-0004"), QStringLiteral("98")};
    std::vector<double> keystrokes;
    for (int round = 0; round < rounds; ++round) {
        for (const QString &text : typed) {
            bench::timeTypingAndDeleting(editor, window, text, keystrokes);
        }
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    const double median = keystrokes[keystrokes.size() / 2];
    std::printf("patients: %d, keystrokes: %zu, slowest: %.2f ms\n", count, keystrokes.size(), keystrokes.back());
    std::printf("patients_filter_ms: %.2f\n", median);
    std::printf("patients_load_ms: %.2f\n", loadMs);
    return 0;
}
