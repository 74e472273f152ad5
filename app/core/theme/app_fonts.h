#pragma once

#include <QString>

namespace quorvel {

// The typefaces shipped inside the module: Montserrat (four weights) for all text, DejaVu Sans as
// the fallback for symbols Montserrat lacks, a colour emoji face that holds only the emoji the
// screens print, and the three Material icon fonts. Nothing is fetched at run time, so offline
// mode looks the same as online mode, with or without emoji fonts on the PC.
class AppFonts
{
public:
    static QString montserrat() { return QStringLiteral("Montserrat"); }
    static QString fallback() { return QStringLiteral("DejaVu Sans"); }
    static QString emoji() { return QStringLiteral("Quorvel Emoji"); }

    // Registers Montserrat with its fallbacks (DejaVu Sans soon after) with the font database
    // once per process; later calls do nothing. Returns whether Montserrat is available.
    static bool ensureLoaded();
    // Registers the Montserrat face of one weight (400, 500, 600 or 700) if it is not yet.
    static void ensureWeight(int weight);

    // Registers one embedded font file (":/fonts/...") once; returns the family it provides or an
    // empty text when the file is missing or unreadable.
    static QString loadFontFile(const QString &resourcePath);
};

} // namespace quorvel
