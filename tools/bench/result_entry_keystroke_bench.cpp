// Opens the result entry of a test with 40 parameters and types values into them one key at a
// time (normal, high, critical, then deleted again), timing each keystroke from the key to the
// repainted window: the flag, the critical mark and warning, and the paint. Prints the median
// per keystroke in milliseconds. Usage: bench_result_entry_keystroke [parameters] [rounds]
#include "keystroke_timing.h"

#include "core/di/app_container.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/result_entry_screen.h"
#include "features/reports/presentation/result_parameter_row.h"
#include "features/tests/presentation/tests_providers.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quorvel;

namespace {

class OneTest : public TestRepository
{
public:
    explicit OneTest(int parameters)
    {
        m_test.id = QStringLiteral("t");
        m_test.name = QStringLiteral("Panel");
        for (int i = 0; i < parameters; ++i)
            m_test.parameters.append(TestParameter {QStringLiteral("Parameter %1").arg(i + 1), QStringLiteral("mg/dL"),
                QStringLiteral("10-20"), QStringLiteral("11-21"), QStringLiteral("9-19")});
    }
    QCoro::Task<QList<LabTest>> getTests() override { co_return QList<LabTest> {m_test}; }
    QCoro::Task<LabTest> addTest(TestFormData) override { co_return LabTest {}; }
    QCoro::Task<LabTest> updateTest(QString, TestFormData) override { co_return LabTest {}; }
    QCoro::Task<> deleteTest(QString) override { co_return; }

private:
    LabTest m_test;
};

class NothingSaved : public ReportRepository
{
public:
    QCoro::Task<QList<LabReport>> getReports() override { co_return QList<LabReport>(); }
    QCoro::Task<ReportDetail> getReportDetail(QString) override { co_return ReportDetail {}; }
    QCoro::Task<std::optional<ExistingResultEntry>> getExistingResultEntry(QString, QString) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<> submitResultEntry(ResultEntrySubmission) override { co_return; }
};

} // namespace

int main(int argc, char **argv)
{
    bench::OffscreenApp app(argc, argv);
    if (!app.isValid())
        return 1;
    const int parameters = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    AppContainer container;
    container.overrideWithValue<TestRepository>(testRepositoryProvider, std::make_shared<OneTest>(parameters));
    container.overrideWithValue<ReportRepository>(reportRepositoryProvider, std::make_shared<NothingSaved>());
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    window.resize(1000, 900);
    Patient patient;
    patient.id = QStringLiteral("p");
    patient.gender = QStringLiteral("Male");
    auto *screen = new ResultEntryScreen(container, patient, QStringLiteral("Panel"));
    layout->addWidget(screen);
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (screen->body() != ResultEntryPage::Body::form && wait.elapsed() < 60000)
        QCoreApplication::processEvents();
    if (screen->rows().size() != parameters) {
        std::fprintf(stderr, "the form did not open\n");
        return 1;
    }
    bench::settle();

    const QStringList typed {QStringLiteral("15.5"), QStringLiteral("24"), QStringLiteral("950")};
    std::vector<double> keystrokes;
    for (int round = 0; round < rounds; ++round) {
        // Spread over the form: the first, a middle and the last parameter.
        for (ResultParameterRow *row :
            {screen->rows().first(), screen->rows().at(parameters / 2), screen->rows().last()}) {
            row->editor()->setFocus();
            for (const QString &text : typed)
                bench::timeTypingAndDeleting(row->editor(), window, text, keystrokes);
        }
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    const double median = keystrokes[keystrokes.size() / 2];
    std::printf(
        "parameters: %d, keystrokes: %zu, slowest: %.2f ms\n", parameters, keystrokes.size(), keystrokes.back());
    std::printf("result_entry_keystroke_ms: %.2f\n", median);
    return 0;
}
