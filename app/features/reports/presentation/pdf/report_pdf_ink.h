#pragma once

#include <QByteArray>
#include <QColor>

#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace quorvel {

// The colours of the report documents; the first five are shared with the receipt.
namespace report_pdf_palette {
inline const QColor primary {0x1E, 0x6B, 0xF1};
inline const QColor textPrimary {0x10, 0x18, 0x28};
inline const QColor textSecondary {0x66, 0x70, 0x85};
inline const QColor border {0xE3, 0xE8, 0xEF};
inline const QColor rowAlt {0xFA, 0xFB, 0xFD};
inline const QColor primaryTint {0xF3, 0xF7, 0xFF};
inline const QColor success {0x12, 0xB7, 0x6A};
inline const QColor successLight {0xD1, 0xFA, 0xDF};
inline const QColor error {0xD9, 0x2D, 0x20};
inline const QColor errorLight {0xFE, 0xE4, 0xE2};
inline const QColor warning {0xF5, 0x9E, 0x0B};
inline const QColor warningLight {0xFE, 0xF0, 0xC7};
} // namespace report_pdf_palette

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
