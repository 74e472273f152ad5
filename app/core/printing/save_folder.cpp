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

QString choose(const QString &last, const QStringList &preferred, const QString &home)
{
    if (isFolder(last))
        return last;
    for (const QString &folder : preferred) {
        if (isFolder(folder))
            return folder;
    }
    return home;
}

QString choose(const QString &last, const QString &documents, const QString &home)
{
    return choose(last, QStringList {documents}, home);
}

QString current()
{
    return choose(lastUsed(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath());
}

QString currentForPictures()
{
    return choose(lastUsed(),
        QStringList {QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)},
        QDir::homePath());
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
