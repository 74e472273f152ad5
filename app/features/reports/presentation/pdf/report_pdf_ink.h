#pragma once

#include <QByteArray>
#include <QColor>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

// The ink a report is drawn with: the colour set, or the black-only set for printers that print
// nothing but black (every text, rule and grid line black, fills white).
struct Ink
{
    bool blackOnly = false;
    QColor textPrimary;
    QColor textSecondary;
    QColor divider;
    QColor tableBorder;
    double tableBorderWidth = 0.5;
    QColor rowAlt;
    QColor onAccent;
    QColor success;
    QColor error;

    static const Ink &colored();
    static const Ink &blackPrint();
    static const Ink &forMode(bool printSafe) { return printSafe ? blackPrint() : colored(); }
};

class PrintImageInkError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Pictures (logo, signatures) made grey for black-only printing: composited on white, with light
// tones pushed to pure white so that paper-coloured backgrounds of scanned signatures vanish.
class PrintImageInk
{
public:
    // PNG bytes of the grey picture. Throws PrintImageInkError ("Unable to read the picture
    // pixels." for bytes that do not decode, "Unable to encode the converted picture.").
    static QCoro::Task<QByteArray> toBlackAndWhitePng(QByteArray encoded);

    // Straight 8-bit RGBA in, grey opaque RGBA of the same length out; a trailing partial pixel
    // stays 0.
    static QByteArray toGrayscale(const QByteArray &rgba);
};

} // namespace quorvel
