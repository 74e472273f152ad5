#pragma once

#include "core/widgets/file_picker.h"

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quorvel::test {

// Answers the file dialog as a test tells it to: a path, a cancel (no path), or a failure to
// open. While it lives it is the picker every screen uses.
class ScriptedFilePicker : public FilePicker
{
public:
    ScriptedFilePicker() { FilePicker::setCurrentForTesting(this); }
    ~ScriptedFilePicker() override { FilePicker::setCurrentForTesting(nullptr); }
    ScriptedFilePicker(const ScriptedFilePicker &) = delete;
    ScriptedFilePicker &operator=(const ScriptedFilePicker &) = delete;

    QCoro::Task<std::optional<QString>> pickImage(QWidget *) override
    {
        ++opened;
        if (fails)
            throw std::runtime_error("portal unavailable");
        // A copy: `co_return path;` would move the member out and answer "" the next time.
        std::optional<QString> answer = path;
        co_return answer;
    }

    // A file of `size` bytes named `name` in a folder of the picker's own; returns its path.
    QString fileOfSize(const QString &name, qint64 size)
    {
        const QString at = filePath(name);
        QFile file(at);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return at;
    }
    // Where a file of that name lies in that folder (it need not exist).
    QString filePath(const QString &name) const { return m_files.filePath(name); }

    std::optional<QString> path;
    bool fails = false;
    int opened = 0;

private:
    QTemporaryDir m_files;
};

} // namespace quorvel::test
