#include "features/reports/domain/report_release_rules.h"

#include <QHash>

namespace quorvel {

QString safeFileNamePart(const QString &text)
{
    static const QString kForbidden = QStringLiteral("\\/:*?\"<>|");
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text)
        safe.append(c.category() == QChar::Other_Control || kForbidden.contains(c) ? QChar(u'_') : c);
    safe.replace(QStringLiteral(".."), QStringLiteral("_"));
    if (safe.startsWith(u'.'))
        safe[0] = u'_';
    return safe;
}

QString reportDocumentFileName(const QString &patientDisplayId, const QString &testName)
{
    return safeFileNamePart(patientDisplayId + QLatin1Char('_') + testName) + QStringLiteral("_report.pdf");
}

QString combinedReportFileName(const QString &patientDisplayId)
{
    return safeFileNamePart(patientDisplayId) + QStringLiteral("_combined_report.pdf");
}

const ReportDetail &mostRecentlyUpdated(const QList<ReportDetail> &reports)
{
    const ReportDetail *chosen = nullptr;
    for (const ReportDetail &report : reports) {
        if (!report.resultEnteredAt)
            continue;
        if (!chosen || *report.resultEnteredAt > *chosen->resultEnteredAt)
            chosen = &report;
    }
    return chosen ? *chosen : reports.first();
}

QList<LabReport> orderedForCombined(const QList<LabReport> &patientReports, const QStringList &selectedTests)
{
    QHash<QString, LabReport> byTest;
    for (const LabReport &report : patientReports)
        byTest.insert(report.testName, report);
    QList<LabReport> ordered;
    for (const QString &test : selectedTests) {
        const auto found = byTest.constFind(test);
        if (found != byTest.constEnd())
            ordered.append(*found);
    }
    return ordered;
}

} // namespace quorvel
