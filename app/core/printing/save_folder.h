#pragma once

// Where the dialogs that save a document (the report's and the receipt's) or pick a picture (a
// logo, a signature) first open: the folder the user last saved into or picked from during this
// run while it still exists, else Documents (Pictures, then Documents, for a picture) when it
// exists, else the home folder. Never a folder that is not there: a dialog given one falls back to
// the program's working folder.

#include <QString>
#include <QStringList>

namespace quorvel::save_folder {

// The folder the next save dialog opens in.
QString current();
// The folder the next picture picker opens in.
QString currentForPictures();
// The rule itself, for the given folders (each may be empty): the first of `preferred` that exists
// stands in for a last folder that does not.
QString choose(const QString &lastUsed, const QStringList &preferred, const QString &home);
QString choose(const QString &lastUsed, const QString &documents, const QString &home);
// Remembers the folder of a file the user has just saved or picked.
void remember(const QString &savedFilePath);
// Forgets the remembered folder (tests start afresh).
void forget();

} // namespace quorvel::save_folder
