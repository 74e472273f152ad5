#pragma once

#include <QString>

namespace quorvel {

// The per-user application-support folder (database, backups, branding, settings, the
// diagnostic log). Tests point it at a temporary folder.
class AppPaths
{
public:
    // The folder, without creating it.
    static QString applicationSupportDir();

    // The folder, created with any missing parents; empty when it cannot be created.
    static QString ensureApplicationSupportDir();

    // `name` joined to the folder.
    static QString applicationSupportFile(const QString &name);

    static void setOverrideForTesting(const QString &dir);

    // Points every per-user folder of the process (data, settings, cache, state, runtime) into
    // `root`, so that tests and developer tools never touch the user's real files. Call it first
    // thing in main, before anything reads or writes a folder.
    static void sandboxUserFolders(const QString &root);
};

} // namespace quorvel
