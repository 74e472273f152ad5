#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace quorvel {

// A registered patient. Only what the dashboard's figures read is here so far; the registry
// adds the rest of the record.
struct Patient
{
    QString id;
    QDateTime createdAt; // when the patient was registered
    QStringList selectedTests; // the chosen test names, in the order chosen
};

} // namespace quorvel
