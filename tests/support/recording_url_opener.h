#pragma once

#include "core/utils/url_opener.h"

#include <QList>

namespace quorvel::test {

// Records the links screens hand to the system instead of opening them; `refuse` answers as a
// system without a handler does. While it lives it is the opener every screen uses.
class RecordingUrlOpener : public UrlOpener
{
public:
    RecordingUrlOpener() { UrlOpener::setCurrentForTesting(this); }
    ~RecordingUrlOpener() override { UrlOpener::setCurrentForTesting(nullptr); }
    RecordingUrlOpener(const RecordingUrlOpener &) = delete;
    RecordingUrlOpener &operator=(const RecordingUrlOpener &) = delete;

    bool open(const QUrl &url) override
    {
        opened.append(url);
        return !refuse;
    }

    QList<QUrl> opened;
    bool refuse = false;
};

} // namespace quorvel::test
