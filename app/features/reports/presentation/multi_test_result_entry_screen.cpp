#include "features/reports/presentation/multi_test_result_entry_screen.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/navigator.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/status_pill.h"
#include "core/widgets/text_label.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/result_parameter_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kMaxFormWidth = 680;
constexpr int kSectionGap = 20;
constexpr int kRowGap = 12;
constexpr int kCardPadding = 20;
constexpr int kCardRadius = 16;
constexpr int kBarWidth = 6;
constexpr int kBarHeight = 20;
constexpr int kBarGap = 10;
} // namespace

QCoro::Task<bool> openMultiTestResultEntry(QWidget *context, AppContainer &container, Patient patient)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return false;
    auto *screen = new MultiTestResultEntryScreen(container, std::move(patient));
    Completion<RouteResult> route = navigator->push(screen);
    const RouteResult result = co_await route;
    co_return result && result->toBool();
}

TestSection::TestSection(const QString &testName, QWidget *parent)
    : QWidget(parent)
    , m_testName(testName)
    , m_criticalPill(new StatusPill(StatusPillLook {QString(), AppTheme::dangerRed, 11, 8, 3, 700, 0.08}, this))
{
    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(0);
    heading->addSpacing(kBarWidth + kBarGap);
    m_name = new ElidedLabel(testName, AppTextStyles::body().withSize(16).withWeight(600), this);
    heading->addWidget(m_name, 1);
    heading->addWidget(m_criticalPill);
    m_criticalPill->hide();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(kRowGap);
    column->addLayout(heading);
    column->addSpacing(4);
}

void TestSection::addRow(ResultParameterRow *row)
{
    row->setParent(this);
    static_cast<QVBoxLayout *>(layout())->addWidget(row);
    m_rows.append(row);
}

void TestSection::addRetired(RetiredResultsSection *retired)
{
    retired->setParent(this);
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->addSpacing(kRowGap);
    column->addWidget(retired);
    m_retired = retired;
}

void TestSection::setCriticalCount(int count)
{
    if (count > 0)
        m_criticalPill->setLook(StatusPillLook {criticalPillTextFor(count), AppTheme::dangerRed, 11, 8, 3, 700, 0.08});
    m_criticalPill->setVisible(count > 0);
}

QString TestSection::criticalPillText() const
{
    return m_criticalPill->isVisibleTo(this) ? m_criticalPill->text() : QString();
}

void TestSection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, rect(), kCardRadius, AppTheme::white, AppTheme::border);
    // The brand bar before the name, centred on the heading line.
    const qreal top = m_name->geometry().center().y() - kBarHeight / 2.0;
    paintRoundedBox(painter, QRectF(kCardPadding, top, kBarWidth, kBarHeight), kBarWidth / 2.0, AppTheme::brandBlue);
}

MultiTestResultEntryScreen::MultiTestResultEntryScreen(AppContainer &container, Patient patient, QWidget *parent)
    : ResultEntryPage(container, std::move(patient), QStringLiteral("Enter Results — All Tests"),
        QStringLiteral("Save All Results"), kMaxFormWidth, parent)
    , m_testNames(m_patient.selectedTests)
{
    setObjectName(QStringLiteral("multiTestResultEntry"));
    lookUpSavedEntries(m_testNames, QStringLiteral("Unable to load this patient's existing results right now."));
    refresh();
}

MultiTestResultEntryScreen::~MultiTestResultEntryScreen() = default;

std::optional<QString> MultiTestResultEntryScreen::unavailableMessage(const QList<LabTest> &catalogue) const
{
    const bool anyFound = std::any_of(m_testNames.cbegin(), m_testNames.cend(),
        [&](const QString &name) { return result_entry::findTest(catalogue, name) != nullptr; });
    if (anyFound)
        return std::nullopt;
    return QStringLiteral("None of this patient's tests could be found. They may have been deleted or renamed.");
}

QString MultiTestResultEntryScreen::titleFor(int foundCount)
{
    return foundCount == 1 ? QStringLiteral("1 Test") : QStringLiteral("%1 Tests").arg(foundCount);
}

void MultiTestResultEntryScreen::prepare(const QList<LabTest> &catalogue)
{
    const QString &gender = m_patient.gender;
    QHash<QString, QList<TestParameter>> parameters;
    for (qsizetype i = 0; i < m_testNames.size(); ++i) {
        const QString &name = m_testNames.at(i);
        const LabTest *test = result_entry::findTest(catalogue, name);
        if (!test) {
            if (!m_notFound.contains(name))
                m_notFound.append(name);
            continue;
        }
        if (!m_found.contains(name)) {
            m_found.append(name);
            parameters.insert(name, result_entry::parametersOf(*test));
        }
        m_entries.insert(name, result_entry::prefill(parameters.value(name), gender, savedEntries().value(i)));
    }

    QVBoxLayout *column = formColumn();
    QWidget *host = column->parentWidget();
    m_headerTitle = titleFor(int(m_found.size()));
    QVBoxLayout *headerLines = nullptr;
    column->addWidget(headerCard(m_headerTitle, &headerLines));
    if (!m_notFound.isEmpty()) {
        m_notFoundLine = makeLabel(QStringLiteral("Not found (skipped): ") + m_notFound.join(QStringLiteral(", ")),
            AppTextStyles::caption().withColor(AppTheme::dangerRed), host, true);
        headerLines->addWidget(m_notFoundLine);
    }
    column->addSpacing(16);
    column->addWidget(technicianField());
    column->addSpacing(16);
    column->addWidget(errorBanner());

    for (qsizetype t = 0; t < m_found.size(); ++t) {
        const QString &name = m_found.at(t);
        auto *section = new TestSection(name, host);
        const QList<TestParameter> &params = m_entries[name].parameters;
        for (int i = 0; i < params.size(); ++i) {
            const TestParameter &parameter = params.at(i);
            auto *row = new ResultParameterRow(
                parameter.parameterName, parameter.unit, result_entry::resolveRange(gender, parameter), section);
            {
                const QSignalBlocker quiet(row);
                row->editor()->setText(m_entries[name].values.value(parameter.parameterName));
            }
            section->addRow(row);
            connect(row, &ResultParameterRow::valueChanged, this,
                [this, name, i](const QString &text) { valueChanged(name, i, text); });
            // Enter moves within the test only; its last value keeps the focus.
            connect(row, &ResultParameterRow::enterPressed, this, [section, i] {
                const QList<ResultParameterRow *> rows = section->rows();
                if (i + 1 < rows.size())
                    rows.at(i + 1)->editor()->setFocus(Qt::TabFocusReason);
            });
        }
        if (!m_entries[name].retired.isEmpty()) {
            auto *retired = new RetiredResultsSection(m_entries[name].retired, section);
            section->addRetired(retired);
            connect(retired, &RetiredResultsSection::removed, this,
                [this, name](qsizetype index) { m_entries[name].removeRetired(index); });
        }
        if (t > 0)
            column->addSpacing(kSectionGap);
        column->addWidget(section);
        m_sections.append(section);
        for (const TestParameter &parameter : params)
            showMarks(name, parameter.parameterName);
    }
    column->addSpacing(24);
    column->addWidget(saveButton());
}

void MultiTestResultEntryScreen::valueChanged(const QString &testName, int index, const QString &text)
{
    result_entry::TestEntry &entry = m_entries[testName];
    const TestParameter &parameter = entry.parameters.at(index);
    entry.setValue(m_patient.gender, parameter, text);
    if (TestSection *owner = section(testName)) {
        const QList<ResultParameterRow *> rows = owner->rows();
        for (int i = 0; i < rows.size(); ++i) {
            ResultParameterRow *other = rows.at(i);
            if (i != index && other->parameterName() == parameter.parameterName && other->editor()->text() != text) {
                const QSignalBlocker quiet(other);
                other->editor()->setText(text);
            }
        }
    }
    showMarks(testName, parameter.parameterName);
}

void MultiTestResultEntryScreen::showMarks(const QString &testName, const QString &parameterName)
{
    TestSection *owner = section(testName);
    if (!owner)
        return;
    const result_entry::TestEntry &entry = m_entries[testName];
    const bool critical = entry.critical.contains(parameterName);
    for (ResultParameterRow *row : owner->rows()) {
        if (row->parameterName() == parameterName) {
            row->setFlag(entry.flagOf(parameterName));
            row->setCritical(critical);
        }
    }
    owner->setCriticalCount(int(entry.critical.size()));
}

TestSection *MultiTestResultEntryScreen::section(const QString &testName) const
{
    for (TestSection *section : m_sections) {
        if (section->testName() == testName)
            return section;
    }
    return nullptr;
}

QString MultiTestResultEntryScreen::headerTitle() const
{
    return m_headerTitle;
}

const result_entry::TestEntry *MultiTestResultEntryScreen::entry(const QString &testName) const
{
    const auto found = m_entries.constFind(testName);
    return found == m_entries.cend() ? nullptr : &found.value();
}

QList<ResultEntrySubmission> MultiTestResultEntryScreen::submissions() const
{
    QList<ResultEntrySubmission> all;
    const std::optional<Technician> technician = selectedTechnician();
    for (const QString &name : m_found) {
        ResultEntrySubmission submission;
        submission.patientId = m_patient.id;
        submission.testName = name;
        if (technician)
            submission.technicianId = technician->id;
        submission.results = result_entry::buildResults(m_entries.value(name), m_patient.gender);
        all.append(submission);
    }
    return all;
}

AuditAction MultiTestResultEntryScreen::auditAction() const
{
    const QString names = m_testNames.join(QStringLiteral(", "));
    const qsizetype count = m_testNames.size();
    AuditAction action;
    action.action = QStringLiteral("report.results_saved");
    action.entityType = QStringLiteral("report");
    action.description = QStringLiteral("Saved results for %1 tests (%2) — %3 (%4)")
                             .arg(count)
                             .arg(names, m_patient.fullName, m_patient.displayId());
    action.syncSummary
        = QStringLiteral("Saved results for %1 tests (%2) — %3").arg(count).arg(names, m_patient.displayId());
    Json tests = Json::array();
    for (const QString &name : m_testNames)
        tests.push_back(name);
    action.metadata = Json {
        {"tests", tests},
        {"patientId", m_patient.id},
        {"after", Json {{"status", "Completed"}}},
    };
    return action;
}

void MultiTestResultEntryScreen::setValuesEnabled(bool enabled)
{
    for (TestSection *section : std::as_const(m_sections)) {
        for (ResultParameterRow *row : section->rows())
            row->setInputEnabled(enabled);
        if (RetiredResultsSection *retired = section->retiredResults())
            retired->setRemoveEnabled(enabled);
    }
}

} // namespace quorvel
