#include "core/printing/save_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace quorvel::save_folder {

namespace {

QString &lastUsed()
{
    static QString folder;
    return folder;
}

bool isFolder(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace

QString choose(const QString &last, const QString &documents, const QString &home)
{
    if (isFolder(last))
        return last;
    if (isFolder(documents))
        return documents;
    return home;
}

QString current()
{
    return choose(lastUsed(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath());
}

void remember(const QString &savedFilePath)
{
    if (!savedFilePath.isEmpty())
        lastUsed() = QFileInfo(savedFilePath).absolutePath();
}

void forget()
{
    lastUsed().clear();
}

} // namespace quorvel::save_folder
