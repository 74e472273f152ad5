#pragma once

#include "core/database/sqlite_database.h"
#include "core/di/app_container.h"

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace quorvel {

// Named counters of the database file (patient and invoice numbers). Each number is taken in a
// transaction of its own, before and apart from the caller's insert: a number is never handed
// out twice, and a caller that fails afterwards leaves a gap rather than a reused number.
class LocalCounters
{
public:
    using DatabaseOpener = std::function<QCoro::Task<std::shared_ptr<SqliteDatabase>>()>;

    static constexpr const char *kPatientNumber = "patient_number";
    static constexpr const char *kInvoiceNumber = "invoice_number";

    // Uses the shared local database unless told otherwise.
    explicit LocalCounters(DatabaseOpener opener = {});
    virtual ~LocalCounters() = default;

    // The counter's next number: 1 for a counter never used.
    virtual QCoro::Task<qint64> nextValue(QString name);

    // The same, on a database already at hand (no transaction of the caller may be open on it).
    static qint64 nextValueIn(SqliteDatabase &db, const QString &name);

private:
    DatabaseOpener m_opener;
};

extern const Provider<LocalCounters> localCountersProvider;

} // namespace quorvel
