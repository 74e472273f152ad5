#pragma once

// What leaving offline mode needs of the local backup service: its busy flag, the verified safety
// copy made before anything is removed, and the removal of the live data afterwards.

#include <QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

struct SafetyCopy
{
    QString folderName;
    QString path;
};

// The safety copy could not be made; the message is one sentence for the user.
class SafetyCopyError : public std::runtime_error
{
public:
    explicit SafetyCopyError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

class OnlineSwitchBackups
{
public:
    virtual ~OnlineSwitchBackups() = default;
    virtual bool isBusy() const = 0;
    // Throws SafetyCopyError.
    virtual QCoro::Task<SafetyCopy> saveCopyBeforeOnlineSwitch() = 0;
    // False when the file (or a side file) stayed; never throws.
    virtual QCoro::Task<bool> removeLiveDatabaseAfterOnlineSwitch() = 0;
    // The lab's images and the second-folder setting that the copy holds; false when some stayed.
    virtual QCoro::Task<bool> removeLabLeftoversAfterLogout(SafetyCopy copy) = 0;
};

} // namespace quorvel
