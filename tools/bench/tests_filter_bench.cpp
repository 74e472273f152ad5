// Loads 5,000 tests into the Tests section and types into its search box one key at a time
// (words that narrow the list, then deleting them again), timing each keystroke from the key to
// the repainted window: the filter, the list's new layout and the paint. Prints the median per
// keystroke in milliseconds. Usage: bench_tests_filter [tests] [rounds]
#include "keystroke_timing.h"

#include "core/config/app_paths.h"
#include "core/di/app_container.h"
#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"
#include "core/widgets/search_field.h"
#include "features/tests/presentation/tests_providers.h"
#include "features/tests/presentation/tests_screen.h"
#include "features/tests/presentation/tests_table.h"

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

// A catalogue of `count` tests whose names and short names vary like a real one.
class GeneratedCatalogue : public TestRepository
{
public:
    explicit GeneratedCatalogue(int count)
    {
        static const char *const kWords[] = {"Complete", "Blood", "Count", "Lipid", "Profile", "Thyroid", "Liver",
            "Function", "Renal", "Urine", "Culture", "Sensitivity", "Serum", "Vitamin", "Hormone", "Panel"};
        constexpr int kWordCount = int(std::size(kWords));
        for (int i = 0; i < count; ++i) {
            LabTest test;
            test.id = QString::number(i);
            test.name = QStringLiteral("%1 %2 %3 %4")
                            .arg(QLatin1String(kWords[i % kWordCount]), QLatin1String(kWords[(i / 3) % kWordCount]),
                                QLatin1String(kWords[(i / 7) % kWordCount]))
                            .arg(i);
            if (i % 4 != 0)
                test.shortName = QStringLiteral("T%1").arg(i);
            test.price = 100 + i % 900;
            test.sampleType = QStringLiteral("Blood");
            test.isActive = i % 9 != 0;
            test.parameters.resize(1 + i % 12);
            m_tests.append(test);
        }
    }
    QCoro::Task<QList<LabTest>> getTests() override
    {
        QList<LabTest> copy = m_tests;
        co_return copy;
    }
    QCoro::Task<LabTest> addTest(TestFormData) override { co_return LabTest {}; }
    QCoro::Task<LabTest> updateTest(QString, TestFormData) override { co_return LabTest {}; }
    QCoro::Task<> deleteTest(QString) override { co_return; }

private:
    QList<LabTest> m_tests;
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
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Animations::setInstant(true);
    AppTheme::light().apply();

    AppContainer container;
    auto catalogue = std::make_shared<GeneratedCatalogue>(count);
    container.overrideWith(
        getTestsUseCaseProvider, [catalogue](AppContainer &) { return std::make_shared<GetTestsUseCase>(catalogue); });
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *screen = new TestsScreen(container);
    layout->addWidget(screen);
    window.resize(1280, 800);
    window.show();
    bench::settle();
    if (screen->model()->totalCount() != count) {
        std::fprintf(stderr, "the catalogue did not load\n");
        return 1;
    }

    QLineEdit *editor = screen->searchField()->editor();
    editor->setFocus();
    const QString typed = QStringLiteral("blood count 1");
    std::vector<double> keystrokes;
    for (int round = 0; round < rounds; ++round) {
        bench::timeTypingAndDeleting(editor, window, typed, keystrokes);
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    const double median = keystrokes[keystrokes.size() / 2];
    std::printf("tests: %d, keystrokes: %zu, slowest: %.2f ms\n", count, keystrokes.size(), keystrokes.back());
    std::printf("tests_filter_ms: %.2f\n", median);
    return 0;
}
