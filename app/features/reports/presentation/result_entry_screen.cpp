#include "features/reports/presentation/result_entry_screen.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/navigator.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/text_label.h"
#include "features/reports/presentation/reports_providers.h"
#include "features/reports/presentation/result_badges.h"
#include "features/reports/presentation/result_parameter_row.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kMaxFormWidth = 640;
constexpr int kSectionGap = 16;
constexpr int kRowGap = 12;

// The critical warning stands above the rows the user is typing in: its room is kept whether it
// shows or not, so that its coming and going never moves the next field from under the pointer.

} // namespace

QCoro::Task<bool> openResultEntry(QWidget *context, AppContainer &container, Patient patient, QString testName)
{
    Navigator *navigator = Navigator::of(context);
    if (!navigator)
        co_return false;
    auto *screen = new ResultEntryScreen(container, std::move(patient), std::move(testName));
    Completion<RouteResult> route = navigator->push(screen);
    const RouteResult result = co_await route;
    co_return result && result->toBool();
}

ResultEntryScreen::ResultEntryScreen(AppContainer &container, Patient patient, QString testName, QWidget *parent)
    : ResultEntryPage(container, std::move(patient), QStringLiteral("Enter Result"), QStringLiteral("Save Results"),
        kMaxFormWidth, parent)
    , m_testName(std::move(testName))
{
    setObjectName(QStringLiteral("resultEntry"));
    // Started before the catalogue is known.
    lookUpSavedEntries({m_testName}, QStringLiteral("Unable to load this test's existing results right now."));
    refresh();
}

ResultEntryScreen::~ResultEntryScreen() = default;

std::optional<QString> ResultEntryScreen::unavailableMessage(const QList<LabTest> &catalogue) const
{
    if (result_entry::findTest(catalogue, m_testName))
        return std::nullopt;
    return QStringLiteral("This test could not be found. It may have been deleted or renamed.");
}

void ResultEntryScreen::prepare(const QList<LabTest> &catalogue)
{
    const QList<TestParameter> parameters = result_entry::parametersOf(*result_entry::findTest(catalogue, m_testName));
    m_entry = result_entry::prefill(parameters, m_patient.gender, savedEntry());

    QVBoxLayout *column = formColumn();
    QWidget *host = column->parentWidget();
    column->addWidget(headerCard(m_testName));
    column->addSpacing(kSectionGap);
    column->addWidget(technicianField());
    column->addSpacing(kSectionGap);
    column->addWidget(
        makeLabel(QStringLiteral("Parameters"), AppTextStyles::body().withSize(15).withWeight(600), host));
    column->addSpacing(4);
    column->addWidget(makeLabel(QStringLiteral("Only the Result needs to be entered — parameters, units, and reference "
                                               "ranges are loaded automatically from this test."),
        AppTextStyles::caption(), host, true));
    column->addSpacing(kSectionGap);
    column->addWidget(errorBanner());
    m_criticalWarning = new InlineErrorBanner(nullptr, 14);
    m_criticalWarning->setIconName(QStringLiteral("warning_amber_rounded"));
    m_criticalWarning->setFont(AppTextStyles::caption().withWeight(600).font());
    const int most = int(qMax<qsizetype>(1, parameters.size()));
    column->addWidget(
        new InlineErrorBannerSlot(m_criticalWarning, {criticalWarningText(1), criticalWarningText(most)}, host));

    for (int i = 0; i < parameters.size(); ++i) {
        const TestParameter &parameter = parameters.at(i);
        auto *row = new ResultParameterRow(
            parameter.parameterName, parameter.unit, result_entry::resolveRange(m_patient.gender, parameter), host);
        {
            const QSignalBlocker quiet(row);
            row->editor()->setText(m_entry.values.value(parameter.parameterName));
        }
        if (i > 0)
            column->addSpacing(kRowGap);
        column->addWidget(row);
        m_rows.append(row);
        connect(
            row, &ResultParameterRow::valueChanged, this, [this, i](const QString &text) { valueChanged(i, text); });
        // Enter moves on to the next value; the last one stays put and never saves.
        connect(row, &ResultParameterRow::enterPressed, this, [this, i] {
            if (i + 1 < m_rows.size())
                m_rows.at(i + 1)->editor()->setFocus(Qt::TabFocusReason);
        });
    }
    for (const TestParameter &parameter : parameters)
        showMarks(parameter.parameterName);
    if (!m_entry.retired.isEmpty()) {
        m_retired = new RetiredResultsSection(m_entry.retired, host);
        column->addSpacing(24);
        column->addWidget(m_retired);
        connect(m_retired, &RetiredResultsSection::removed, this,
            [this](qsizetype index) { m_entry.removeRetired(index); });
    }
    column->addSpacing(24);
    column->addWidget(saveButton());
}

void ResultEntryScreen::valueChanged(int index, const QString &text)
{
    const TestParameter &parameter = m_entry.parameters.at(index);
    m_entry.setValue(m_patient.gender, parameter, text);
    // Parameters of the same name share one value.
    for (ResultParameterRow *other : std::as_const(m_rows)) {
        if (other != m_rows.at(index) && other->parameterName() == parameter.parameterName
            && other->editor()->text() != text) {
            const QSignalBlocker quiet(other);
            other->editor()->setText(text);
        }
    }
    showMarks(parameter.parameterName);
}

void ResultEntryScreen::showMarks(const QString &parameterName)
{
    const bool critical = m_entry.critical.contains(parameterName);
    for (ResultParameterRow *row : std::as_const(m_rows)) {
        if (row->parameterName() == parameterName) {
            row->setFlag(m_entry.flagOf(parameterName));
            row->setCritical(critical);
        }
    }
    const int count = int(m_entry.critical.size());
    m_criticalWarning->setMessage(count > 0 ? std::optional<QString>(criticalWarningText(count)) : std::nullopt);
}

ResultParameterRow *ResultEntryScreen::row(const QString &parameterName) const
{
    for (ResultParameterRow *row : m_rows) {
        if (row->parameterName() == parameterName)
            return row;
    }
    return nullptr;
}

QString ResultEntryScreen::criticalWarningText(int count)
{
    const QString tail
        = QStringLiteral(" significantly outside the reference range — please double-check before saving.");
    if (count == 1)
        return QStringLiteral("1 result is") + tail;
    return QStringLiteral("%1 results are").arg(count) + tail;
}

QList<ResultEntrySubmission> ResultEntryScreen::submissions() const
{
    ResultEntrySubmission submission;
    submission.patientId = m_patient.id;
    submission.testName = m_testName;
    if (const std::optional<Technician> technician = selectedTechnician())
        submission.technicianId = technician->id;
    submission.results = result_entry::buildResults(m_entry, m_patient.gender);
    return {submission};
}

AuditAction ResultEntryScreen::auditAction() const
{
    const bool existed = savedEntry().has_value();
    const QString verb = existed ? QStringLiteral("Updated") : QStringLiteral("Saved");
    AuditAction action;
    action.action = QStringLiteral("report.results_saved");
    action.entityType = QStringLiteral("report");
    action.description = QStringLiteral("%1 results for %2 — %3 (%4)")
                             .arg(verb, m_testName, m_patient.fullName, m_patient.displayId());
    action.syncSummary = QStringLiteral("%1 results for %2 — %3").arg(verb, m_testName, m_patient.displayId());
    action.metadata = Json {
        {"test", m_testName.toStdString()},
        {"patientId", m_patient.id.toStdString()},
        {"before", Json {{"status", existed ? "Completed" : "Not created"}}},
        {"after", Json {{"status", "Completed"}}},
    };
    return action;
}

void ResultEntryScreen::setValuesEnabled(bool enabled)
{
    for (ResultParameterRow *row : std::as_const(m_rows))
        row->setInputEnabled(enabled);
    if (m_retired)
        m_retired->setRemoveEnabled(enabled);
}

} // namespace quorvel
