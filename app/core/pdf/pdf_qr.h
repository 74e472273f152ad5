#pragma once

#include "core/pdf/pdf_blocks.h"

namespace quorvel::pdf {

// The modules of a QR code, row by row; `dark` holds size x size values.
struct QrMatrix
{
    enum class ErrorCorrection { low, medium, quartile, high };

    int size = 0;
    std::vector<bool> dark;

    bool isDark(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)]; }
    bool isEmpty() const { return size == 0; }

    // The smallest code holding the text's UTF-8 bytes; empty when the text is too long for any.
    static QrMatrix encode(const QString &text, ErrorCorrection level);
};

// A QR code drawn as vector squares in a square of `side` points, without a quiet zone (the
// caller's padding gives it one). A text that cannot be encoded leaves the square empty.
class QrCode : public Block
{
public:
    QrCode(QString text, double side, QColor color, QrMatrix::ErrorCorrection level = QrMatrix::ErrorCorrection::low);

    QSizeF layout(double) override { return m_size = QSizeF(m_side, m_side); }
    void paint(QPainter &painter, QPointF origin) const override;

    const QString &text() const { return m_text; }
    const QrMatrix &matrix() const { return m_matrix; }

private:
    QString m_text;
    double m_side;
    QColor m_color;
    QrMatrix m_matrix;
};

} // namespace quorvel::pdf
