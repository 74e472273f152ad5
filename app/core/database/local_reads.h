#pragma once

// How the lists are read from the local database: off the UI thread, each read on a worker over
// a connection of its own, and by the indexes of the lists' filters and orders.

#include "core/database/local_database.h"

#include <functional>
#include <memory>

namespace quorvel {

class LocalReads
{
public:
    // Runs `work`, which only reads, in one read transaction on a worker thread over a connection
    // of its own to the file `access` opens, so that reading a big lab's lists never holds up the
    // UI. `work` must touch nothing the UI thread changes meanwhile. A database without a file (in
    // memory) is read on the calling thread instead. LocalDatabase::close() waits for the reads in
    // flight.
    static QCoro::Task<> run(std::shared_ptr<LocalDatabaseAccess> access, std::function<void(SqlExecutor &)> work);

    // Completes once no read is running: those started before it and while it waits.
    static QCoro::Task<> finishAll();
    // How many reads are running on workers now.
    static int running();

    // Tests: runs on the worker of each read of a file, before its connection is made.
    static void setTestHook(std::function<void()> beforeRead);

    // The indexes of the lists' filters and orders ("if not exists"). They change no data and no
    // format, so they are added to any file at version 5 on every open, after its schema steps;
    // a file that has them still opens in a build that does not know them.
    static void addIndexes(SqlBatch &batch);
};

} // namespace quorvel
