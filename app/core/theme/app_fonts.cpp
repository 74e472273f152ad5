#include "core/theme/app_fonts.h"

#include "core/diagnostics/startup_diagnostics.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QResource>
#include <QTimer>

#include <optional>

namespace quorvel {

namespace {

constexpr int kDeferredFontsDelayMs = 200;

int &holds()
{
    static int count = 0;
    return count;
}

QString montserratFile(int weight)
{
    switch (weight) {
    case 500:
        return QStringLiteral(":/fonts/montserrat/Montserrat-Medium.ttf");
    case 600:
        return QStringLiteral(":/fonts/montserrat/Montserrat-SemiBold.ttf");
    case 700:
        return QStringLiteral(":/fonts/montserrat/Montserrat-Bold.ttf");
    default:
        return QStringLiteral(":/fonts/montserrat/Montserrat-Regular.ttf");
    }
}

} // namespace

QString AppFonts::loadFontFile(const QString &resourcePath)
{
    static QHash<QString, QString> loaded;
    if (auto it = loaded.constFind(resourcePath); it != loaded.constEnd())
        return *it;
    // The font files are stored uncompressed in the module: the font database reads them in place
    // instead of a decompressed copy of each (a start-up cost paid before the first frame).
    const QResource resource(resourcePath);
    const int id = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
        ? QFontDatabase::addApplicationFontFromData(
            QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())))
        : QFontDatabase::addApplicationFont(resourcePath);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    const QString family = families.isEmpty() ? QString() : families.first();
    if (family.isEmpty())
        StartupDiagnostics::log(
            QStringLiteral("AppFonts.load: could not load ") + resourcePath + QStringLiteral(" (non-fatal)"));
    loaded.insert(resourcePath, family);
    return family;
}

AppFonts::Hold::Hold()
{
    ++holds();
}

AppFonts::Hold::~Hold()
{
    --holds();
}

bool AppFonts::ensureLoaded()
{
    static std::optional<bool> available;
    if (available)
        return *available;
    if (holds() > 0)
        return false;
    // The first text needs the regular face and the emoji face (a few kilobytes); the other
    // weights and DejaVu Sans are registered a little later, so they do not delay it. A style
    // that asks for a weight sooner loads it then (ensureWeight).
    available = [] {
        // Text falls back family by family: symbols to DejaVu Sans, and only what neither it nor
        // Montserrat draws (the emoji) to the emoji face, which holds nothing else. Adding a font
        // file drops the cached font engines, so text drawn before DejaVu Sans arrives picks it
        // up afterwards.
        QFont::insertSubstitutions(montserrat(), {fallback(), emoji()});
        loadFontFile(QStringLiteral(":/fonts/noto-emoji/QuorvelEmoji.ttf"));
        const bool regular = loadFontFile(montserratFile(400)) == montserrat();
        auto rest = [] {
            ensureWeight(700);
            ensureWeight(500);
            ensureWeight(600);
            loadFontFile(QStringLiteral(":/fonts/dejavu/DejaVuSans.ttf"));
        };
        // A short delay keeps them out of the way of the first text on screen.
        if (QCoreApplication::instance())
            QTimer::singleShot(kDeferredFontsDelayMs, QCoreApplication::instance(), rest);
        else
            rest();
        return regular;
    }();
    return *available;
}

void AppFonts::ensureWeight(int weight)
{
    if (holds() == 0)
        loadFontFile(montserratFile(weight));
}

} // namespace quorvel
