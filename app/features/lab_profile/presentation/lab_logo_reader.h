#pragma once

#include "core/di/app_container.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

// Reads the lab's logo picture as stored: a file of the branding folder offline, the object of
// the `lab-branding` bucket online.
class LabLogoReader
{
public:
    virtual ~LabLogoReader() = default;
    // The picture's bytes; none without a path or when it cannot be read. Never fails.
    virtual QCoro::Task<std::optional<QByteArray>> read(std::optional<QString> logoPath) = 0;
};

// Follows the data mode (and with it the backend client).
extern const Provider<LabLogoReader> labLogoReaderProvider;

// The lab's logo picture as a screen shows it: read again whenever the logo path it follows
// changes; `changed` tells when the picture read for the present path is there.
class LabLogoPicture : public QObject
{
    Q_OBJECT
public:
    explicit LabLogoPicture(AppContainer &container, QObject *parent = nullptr);

    // Starts reading the picture of `logoPath` unless it is the path followed already. Emits
    // nothing by itself: a caller may call it while it builds.
    void follow(const std::optional<QString> &logoPath);
    // The picture of the followed path; none while it is read, without a path or when it cannot
    // be read.
    const std::optional<QByteArray> &bytes() const { return m_bytes; }

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> read(QPointer<LabLogoPicture> self, std::shared_ptr<LabLogoReader> reader,
        std::optional<QString> logoPath, quint64 generation);

    AppContainer &m_container;
    bool m_following = false;
    std::optional<QString> m_path;
    std::optional<QByteArray> m_bytes;
    quint64 m_generation = 0;
};

} // namespace quorvel
