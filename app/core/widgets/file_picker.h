#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class QWidget;

namespace quorvel {

// The system's file-open dialog for pictures, behind an interface so tests can answer it.
class FilePicker
{
public:
    virtual ~FilePicker() = default;

    // The chosen file's path, or nothing when the user cancels. Throws when the dialog cannot be
    // opened.
    virtual QCoro::Task<std::optional<QString>> pickImage(QWidget *context) = 0;

    // The picker in use: the system's, unless a test has put another in its place.
    static FilePicker &current();
    static void setCurrentForTesting(FilePicker *picker);
};

} // namespace quorvel
