#pragma once

#include "features/reports/domain/result_entry_rules.h"
#include "features/reports/presentation/result_entry_page.h"

#include <QHash>

namespace quorvel {

class ResultParameterRow;
class RetiredResultsSection;

// Pushes the results entry of one test of `patient` on the route stack of `context`; completes
// with true after a save, false when the user went back.
QCoro::Task<bool> openResultEntry(QWidget *context, AppContainer &container, Patient patient, QString testName);

// The results of one test of one patient: the catalogue's parameters with the ranges for the
// patient's gender, prefilled from the saved entry, flagged while typed, saved all at once as a
// completed report.
class ResultEntryScreen : public ResultEntryPage
{
    Q_OBJECT
public:
    ResultEntryScreen(AppContainer &container, Patient patient, QString testName, QWidget *parent = nullptr);
    ~ResultEntryScreen() override;

    QString testName() const { return m_testName; }
    // The rows in parameter order (empty until the form is made).
    QList<ResultParameterRow *> rows() const { return m_rows; }
    ResultParameterRow *row(const QString &parameterName) const;
    InlineErrorBanner *criticalWarning() const { return m_criticalWarning; }
    // The saved results of parameters the test no longer has; null when there are none.
    RetiredResultsSection *retiredResults() const { return m_retired; }
    const result_entry::TestEntry &entry() const { return m_entry; }

    // "1 result is ..." / "<n> results are significantly outside the reference range — ...".
    static QString criticalWarningText(int count);

protected:
    std::optional<QString> unavailableMessage(const QList<LabTest> &catalogue) const override;
    void prepare(const QList<LabTest> &catalogue) override;
    QList<ResultEntrySubmission> submissions() const override;
    AuditAction auditAction() const override;
    void setValuesEnabled(bool enabled) override;

private:
    std::optional<ExistingResultEntry> savedEntry() const { return savedEntries().value(0); }
    void valueChanged(int index, const QString &text);
    void showMarks(const QString &parameterName);

    const QString m_testName;
    result_entry::TestEntry m_entry;
    QList<ResultParameterRow *> m_rows;
    InlineErrorBanner *m_criticalWarning = nullptr;
    RetiredResultsSection *m_retired = nullptr;
};

} // namespace quorvel
