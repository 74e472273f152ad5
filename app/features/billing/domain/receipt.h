#pragma once

#include "features/billing/domain/invoice.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

// Who the receipt is from: the lab profile's name ("Quorvel" without one) and contact lines.
struct ReceiptLab
{
    QString name;
    std::optional<QString> address;
    std::optional<QString> phone;

    bool operator==(const ReceiptLab &) const = default;
};

// A line of the totals block.
struct ReceiptTotalsLine
{
    QString label;
    QString amount;
    bool bold = false;
    std::optional<QColor> color; // none: the primary text colour

    bool operator==(const ReceiptTotalsLine &) const = default;
};

struct ReceiptItemRow
{
    QString name;
    QString amount;
    QColor fill; // white, then the alternate fill, in turn

    bool operator==(const ReceiptItemRow &) const = default;
};

struct ReceiptPaymentLine
{
    QString left; // date, " · ", method and, with a note, " (note)"
    QString amount;

    bool operator==(const ReceiptPaymentLine &) const = default;
};

// Everything a receipt says, in page order, as the page-layout engine draws it: texts are final,
// optional parts are absent when the receipt leaves them out.
struct ReceiptContent
{
    QString documentName; // "INV-00012_receipt.pdf"
    QString labName;
    std::optional<QString> address; // only when present and not empty
    std::optional<QString> phone;
    QString invoiceId;
    QString date;
    QString patientName;
    QString patientId;
    QList<ReceiptItemRow> items;
    QList<ReceiptTotalsLine> totals; // the rule is drawn before "Total"
    QList<ReceiptPaymentLine> payments; // empty: no "PAYMENT HISTORY"
    std::optional<QString> notes; // none: no "NOTES"
};

namespace receipt_colors {
inline constexpr QColor kPrimary {0x1E, 0x6B, 0xF1};
inline constexpr QColor kTextPrimary {0x10, 0x18, 0x28};
inline constexpr QColor kTextSecondary {0x66, 0x70, 0x85};
inline constexpr QColor kBorder {0xE3, 0xE8, 0xEF};
inline constexpr QColor kRowAlt {0xFA, 0xFB, 0xFD};
inline constexpr QColor kDueRed {0xD9, 0x2D, 0x20};
inline constexpr QColor kDueGreen {0x12, 0xB7, 0x6A};
inline constexpr QColor kWhite {0xFF, 0xFF, 0xFF};
} // namespace receipt_colors

// The lab as the receipt names it: the profile's name unless it is empty, else "Quorvel"; its
// address and phone (none without a profile).
ReceiptLab receiptLabFrom(
    const std::optional<QString> &labName, const std::optional<QString> &address, const std::optional<QString> &phone);

ReceiptContent buildReceiptContent(const Invoice &invoice, const ReceiptLab &lab);

} // namespace quorvel
