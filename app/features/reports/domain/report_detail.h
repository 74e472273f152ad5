#pragma once

#include <QString>

namespace quorvel {

// One report with its patient, as the report documents name it.
struct ReportDetail
{
    QString id;
    QString testName;
    QString fullName;
    QString patientDisplayId;
};

} // namespace quorvel
