#include "core/theme/app_fonts.h"

#include "core/diagnostics/startup_diagnostics.h"

#include <QFont>
#include <QFontDatabase>
#include <QHash>

namespace quorvel {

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
    static const bool available = [] {
        bool any = false;
        for (const char *weight : {"Regular", "Medium", "SemiBold", "Bold"}) {
            const QString family
                = loadFontFile(QStringLiteral(":/fonts/montserrat/Montserrat-%1.ttf").arg(QLatin1String(weight)));
            any = any || family == montserrat();
        }
        if (!loadFontFile(QStringLiteral(":/fonts/dejavu/DejaVuSans.ttf")).isEmpty())
            QFont::insertSubstitution(montserrat(), fallback());
        return any;
    }();
    return available;
}

} // namespace quorvel
