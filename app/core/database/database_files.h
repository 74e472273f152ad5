#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace quorvel {

// The files of an SQLite database outside SQLite.
//
// POSIX advisory locks belong to a process and a file, and closing any descriptor of that file
// drops all of them, those of the process's open connections included. A file opened and closed
// beside a live connection (to read its first bytes, copy it, hash it) thus leaves another
// program's SQLite believing it is alone: at its close it folds the log into the file and deletes
// the log and the shared memory from under us, and our later commits go to files that no longer
// exist. SQLite guards its own descriptors against this; these keep the same rule for ours:
// a database's files are opened, copied, moved or deleted outside SQLite only while no connection
// of this process has that database open.
namespace DatabaseFiles {

// Thrown when the rule would be broken: a programming error here, never the user's.
class StillOpen : public std::runtime_error
{
public:
    explicit StillOpen(const QString &message);
};

// The side files SQLite may keep beside a database: the log, the shared memory, the journal.
QStringList sideFiles(const QString &databasePath);

// How many connections of this process have the database open now. `path` may also name one
// of its side files.
int connectionsOpen(const QString &path);

// Throws StillOpen, naming `purpose` ("copied", "deleted", ...), when a connection of this
// process has the database open.
void requireClosed(const QString &path, const QString &purpose);

// Kept by the connections themselves: a connection notes its open, keeps the key it is given and
// hands it back at its close (by then the file may have another name, or none).
QString noteOpened(const QString &path);
void noteClosed(const QString &key);

} // namespace DatabaseFiles

} // namespace quorvel
