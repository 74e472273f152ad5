#pragma once

#include "features/reports/domain/result_entry_rules.h"
#include "features/reports/presentation/result_entry_page.h"

#include <QHash>
#include <QStringList>

class QLabel;

namespace quorvel {

class ElidedLabel;
class ResultParameterRow;
class RetiredResultsSection;
class StatusPill;

// Pushes the results entry of all of `patient`'s tests on the route stack of `context`; completes
// with true after a save, false when the user went back.
QCoro::Task<bool> openMultiTestResultEntry(QWidget *context, AppContainer &container, Patient patient);

// One test's card on the multi-test form: a blue bar, the test name, a "<k> critical" pill while
// any value is critical, then one row per parameter.
class TestSection : public QWidget
{
    Q_OBJECT
public:
    TestSection(const QString &testName, QWidget *parent = nullptr);

    QString testName() const { return m_testName; }
    QList<ResultParameterRow *> rows() const { return m_rows; }
    void addRow(ResultParameterRow *row);
    // Below the rows: the test's saved results of parameters it no longer has.
    void addRetired(RetiredResultsSection *retired);
    RetiredResultsSection *retiredResults() const { return m_retired; }
    void setCriticalCount(int count);
    // The pill's text, empty while hidden.
    QString criticalPillText() const;

    static QString criticalPillTextFor(int count) { return QStringLiteral("%1 critical").arg(count); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_testName;
    ElidedLabel *m_name;
    StatusPill *m_criticalPill;
    QList<ResultParameterRow *> m_rows;
    RetiredResultsSection *m_retired = nullptr;
};

// The results of every test of one patient on one page, under one technician, saved with one
// press: one completed report per found test, submitted in the patient's order.
class MultiTestResultEntryScreen : public ResultEntryPage
{
    Q_OBJECT
public:
    MultiTestResultEntryScreen(AppContainer &container, Patient patient, QWidget *parent = nullptr);
    ~MultiTestResultEntryScreen() override;

    QStringList testNames() const { return m_testNames; }
    QStringList foundTests() const { return m_found; }
    QStringList notFoundTests() const { return m_notFound; }
    QList<TestSection *> sections() const { return m_sections; }
    TestSection *section(const QString &testName) const;
    // The red "Not found (skipped): ..." line; null when every test was found.
    QLabel *notFoundLine() const { return m_notFoundLine; }
    QString headerTitle() const;
    const result_entry::TestEntry *entry(const QString &testName) const;

    static QString titleFor(int foundCount);

protected:
    std::optional<QString> unavailableMessage(const QList<LabTest> &catalogue) const override;
    void prepare(const QList<LabTest> &catalogue) override;
    QList<ResultEntrySubmission> submissions() const override;
    AuditAction auditAction() const override;
    void setValuesEnabled(bool enabled) override;

private:
    void valueChanged(const QString &testName, int index, const QString &text);
    void showMarks(const QString &testName, const QString &parameterName);

    const QStringList m_testNames;
    QStringList m_found;
    QStringList m_notFound;
    QHash<QString, result_entry::TestEntry> m_entries;
    QList<TestSection *> m_sections;
    QLabel *m_notFoundLine = nullptr;
    QString m_headerTitle;
};

} // namespace quorvel
