#pragma once

#include <QUrl>

namespace quorvel {

// Hands a link (mailto:, https:) to the system's handler, behind an interface so tests can record
// the links instead of opening anything.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when the system refuses the link.
    virtual bool open(const QUrl &url) = 0;

    // The opener in use: the system's, unless a test has put another in its place.
    static UrlOpener &current();
    static void setCurrentForTesting(UrlOpener *opener);
};

} // namespace quorvel
