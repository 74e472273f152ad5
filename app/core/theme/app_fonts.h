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
    // once per process; later calls do nothing. Returns whether Montserrat is available. While a
    // Hold lasts it registers nothing and returns false unless that was done before.
    static bool ensureLoaded();
    // Registers the Montserrat face of one weight (400, 500, 600 or 700) if it is not yet; not
    // while a Hold lasts.
    static void ensureWeight(int weight);

    // The first registration makes the font database read the system's font configuration, which
    // takes several milliseconds: a first frame without text need not wait for it. While a hold
    // lasts nothing is registered; the first call after it registers (see AppTheme::Hold).
    class Hold
    {
    public:
        Hold();
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
    };

    // Registers one embedded font file (":/fonts/...") once; returns the family it provides or an
    // empty text when the file is missing or unreadable.
    static QString loadFontFile(const QString &resourcePath);
};

} // namespace quorvel
