#include "features/reports/presentation/reports_filters.h"

#include "core/utils/search_text.h"

#include <algorithm>

namespace quorvel {

namespace {

bool holds(const QString &haystack, const QString &needle)
{
    return haystack.toLower().contains(needle);
}

// The lower-cased text of every group, made once.
template<typename Text>
const QStringList &keysOf(QStringList &keys, const QList<PatientReportGroup> &groups, Text text)
{
    if (keys.size() != groups.size()) {
        keys.clear();
        keys.reserve(groups.size());
        for (const PatientReportGroup &group : groups)
            keys.append(text(group).toLower());
    }
    return keys;
}

} // namespace

bool ReportsFilters::hasActiveFilters() const
{
    for (const QString *text : {&patientName, &patientId, &doctor, &test}) {
        if (!text->trimmed().isEmpty())
            return true;
    }
    return date.has_value() || status.has_value();
}

ReportGroupSearch ReportsFilters::databaseSearch() const
{
    ReportGroupSearch search {searchNeedle(patientName), searchNeedle(patientId), searchNeedle(doctor),
        searchNeedle(test), std::nullopt, std::nullopt, status};
    if (date) {
        search.registeredFrom = QDateTime(*date, QTime(0, 0));
        search.registeredTo = QDateTime(date->addDays(1), QTime(0, 0));
    }
    return search;
}

bool ReportsFilters::passes(const PatientReportGroup &group) const
{
    const QString name = patientName.trimmed().toLower();
    if (!name.isEmpty() && !holds(group.fullName, name))
        return false;
    const QString id = patientId.trimmed().toLower();
    if (!id.isEmpty() && !holds(group.patientDisplayId(), id))
        return false;
    const QString doctorText = doctor.trimmed().toLower();
    if (!doctorText.isEmpty() && (!group.doctorName || !holds(*group.doctorName, doctorText)))
        return false;
    const QString testText = test.trimmed().toLower();
    if (!testText.isEmpty() && std::none_of(group.reports.begin(), group.reports.end(), [&](const LabReport &report) {
            return holds(report.testName, testText);
        }))
        return false;
    if (date && group.createdAt.toLocalTime().date() != *date)
        return false;
    if (status && group.status() != *status)
        return false;
    return true;
}

QList<PatientReportGroup> ReportsFilters::apply(const QList<PatientReportGroup> &groups) const
{
    QList<PatientReportGroup> passing;
    for (const PatientReportGroup &group : groups) {
        if (passes(group))
            passing.append(group);
    }
    return passing;
}

void ReportsFilterIndex::setGroups(QList<PatientReportGroup> groups)
{
    m_groups = std::move(groups);
    m_names.clear();
    m_ids.clear();
    m_doctors.clear();
    m_tests.clear();
    m_days.clear();
}

QList<int> ReportsFilterIndex::matching(const ReportsFilters &filters)
{
    const QString name = filters.patientName.trimmed().toLower();
    const QString id = filters.patientId.trimmed().toLower();
    const QString doctor = filters.doctor.trimmed().toLower();
    const QString test = filters.test.trimmed().toLower();
    const QStringList *names
        = name.isEmpty() ? nullptr : &keysOf(m_names, m_groups, [](const auto &g) { return g.fullName; });
    const QStringList *ids
        = id.isEmpty() ? nullptr : &keysOf(m_ids, m_groups, [](const auto &g) { return g.patientDisplayId(); });
    const QStringList *doctors = doctor.isEmpty()
        ? nullptr
        : &keysOf(m_doctors, m_groups, [](const auto &g) { return g.doctorName.value_or(QString()); });
    if (!test.isEmpty() && m_tests.size() != m_groups.size()) {
        m_tests.clear();
        m_tests.reserve(m_groups.size());
        for (const PatientReportGroup &group : m_groups) {
            QStringList tests;
            tests.reserve(group.reports.size());
            for (const LabReport &report : group.reports)
                tests.append(report.testName.toLower());
            m_tests.append(tests);
        }
    }
    // Converting to local time is the slow part of a day filter: once per list.
    if (filters.date && m_days.size() != m_groups.size()) {
        m_days.clear();
        m_days.reserve(m_groups.size());
        for (const PatientReportGroup &group : m_groups)
            m_days.append(group.createdAt.toLocalTime().date());
    }

    QList<int> rows;
    for (int row = 0; row < int(m_groups.size()); ++row) {
        if (names && !names->at(row).contains(name))
            continue;
        if (ids && !ids->at(row).contains(id))
            continue;
        if (doctors && (!m_groups.at(row).doctorName || !doctors->at(row).contains(doctor)))
            continue;
        if (!test.isEmpty()) {
            const QStringList &tests = m_tests.at(row);
            if (std::none_of(tests.begin(), tests.end(), [&](const QString &t) { return t.contains(test); }))
                continue;
        }
        if (filters.date && m_days.at(row) != *filters.date)
            continue;
        if (filters.status && m_groups.at(row).status() != *filters.status)
            continue;
        rows.append(row);
    }
    return rows;
}

} // namespace quorvel
