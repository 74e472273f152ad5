#pragma once

#include <QString>

namespace quorvel {

// The typefaces shipped inside the module: Montserrat (four weights) for all text, DejaVu Sans as
// the fallback for symbols Montserrat lacks, and the three Material icon fonts. Nothing is fetched
// at run time, so offline mode looks the same as online mode.
class AppFonts
{
public:
    static QString montserrat() { return QStringLiteral("Montserrat"); }
    static QString fallback() { return QStringLiteral("DejaVu Sans"); }

    // Registers Montserrat and DejaVu Sans with the font database once per process; later calls do
    // nothing. Returns whether Montserrat is available.
    static bool ensureLoaded();

    // Registers one embedded font file (":/fonts/...") once; returns the family it provides or an
    // empty text when the file is missing or unreadable.
    static QString loadFontFile(const QString &resourcePath);
};

} // namespace quorvel
