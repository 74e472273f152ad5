#pragma once

// The threads our own blocking work runs on. Qt's raster painting hands a large fill to Qt's
// global pool in strips and waits for them, so nothing of ours that blocks (a database read, a
// file copy, decoding a photo) ever runs there: a window painting such a fill would wait for it.
// Each pool is made on first use and torn down, reads first, when the application object goes
// (or, without one, at exit), after the work on it has finished.

class QThreadPool;

namespace quorvel::WorkerPools {

// The local database's reads: as many at once as a small PC's cores run, and at least two, so
// that one slow read does not hold every other.
QThreadPool &reads();
// Other long blocking work: file copies, images, rows converted to entities, the log's writes.
QThreadPool &blocking();

// How many threads the read pool runs at most.
int readThreads();

} // namespace quorvel::WorkerPools
