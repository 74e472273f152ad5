#include "core/utils/url_opener.h"

#include <QDesktopServices>

namespace quorvel {

namespace {

class SystemUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

UrlOpener *g_testOpener = nullptr;

} // namespace

UrlOpener &UrlOpener::current()
{
    static SystemUrlOpener system;
    return g_testOpener ? *g_testOpener : system;
}

void UrlOpener::setCurrentForTesting(UrlOpener *opener)
{
    g_testOpener = opener;
}

} // namespace quorvel
