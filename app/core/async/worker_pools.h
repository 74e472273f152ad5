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

// Waits until no work runs on either pool, reads first. Called before the objects that work in
// flight may use are destroyed (the services, when the program closes): the pools themselves go
// only with the application object, later.
void waitForIdle();

} // namespace quorvel::WorkerPools
