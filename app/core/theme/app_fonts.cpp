#include "core/theme/app_fonts.h"

#include "core/diagnostics/startup_diagnostics.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QTimer>

namespace quorvel {

namespace {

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

void loadFallback()
{
    if (!AppFonts::loadFontFile(QStringLiteral(":/fonts/dejavu/DejaVuSans.ttf")).isEmpty())
        QFont::insertSubstitution(AppFonts::montserrat(), AppFonts::fallback());
}

} // namespace

QString AppFonts::loadFontFile(const QString &resourcePath)
{
    static QHash<QString, QString> loaded;
    if (auto it = loaded.constFind(resourcePath); it != loaded.constEnd())
        return *it;
    const int id = QFontDatabase::addApplicationFont(resourcePath);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    const QString family = families.isEmpty() ? QString() : families.first();
    if (family.isEmpty())
        StartupDiagnostics::log(
            QStringLiteral("AppFonts.load: could not load ") + resourcePath + QStringLiteral(" (non-fatal)"));
    loaded.insert(resourcePath, family);
    return family;
}

bool AppFonts::ensureLoaded()
{
    // The first screen needs the regular and bold faces; the other weights and the fallback are
    // registered once the event loop runs, so they do not delay the first frame. A style that
    // asks for a weight sooner loads it then (ensureWeight).
    static const bool available = [] {
        const bool regular = loadFontFile(montserratFile(400)) == montserrat();
        ensureWeight(700);
        if (QCoreApplication::instance()) {
            QTimer::singleShot(0, QCoreApplication::instance(), [] {
                ensureWeight(500);
                ensureWeight(600);
                loadFallback();
            });
        } else {
            loadFallback();
        }
        return regular;
    }();
    return available;
}

void AppFonts::ensureWeight(int weight)
{
    loadFontFile(montserratFile(weight));
}

} // namespace quorvel
