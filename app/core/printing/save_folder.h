#pragma once

// Where the dialogs that save a document (the report's and the receipt's) first open: the folder
// the user last saved into during this run while it still exists, else Documents when it exists,
// else the home folder. Never a folder that is not there: a dialog given one falls back to the
// program's working folder.

#include <QString>

namespace quorvel::save_folder {

// The folder the next save dialog opens in.
QString current();
// The rule itself, for the given folders (each may be empty).
QString choose(const QString &lastUsed, const QString &documents, const QString &home);
// Remembers the folder of a file the user has just saved.
void remember(const QString &savedFilePath);
// Forgets the remembered folder (tests start afresh).
void forget();

} // namespace quorvel::save_folder
