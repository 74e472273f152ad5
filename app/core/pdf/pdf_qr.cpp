#include "core/pdf/pdf_qr.h"

#include <QPainter>

#include <qrencode.h>

namespace quorvel::pdf {

QrMatrix QrMatrix::encode(const QString &text, ErrorCorrection level)
{
    static constexpr QRecLevel kLevels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
    const QByteArray utf8 = text.toUtf8();
    // Byte mode for the whole text: a link keeps its case and any character, as scanners expect.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(
            int(utf8.size()), reinterpret_cast<const unsigned char *>(utf8.constData()), 0, kLevels[int(level)]),
        &QRcode_free);
    QrMatrix matrix;
    if (!code || code->width <= 0)
        return matrix;
    matrix.size = code->width;
    matrix.dark.resize(size_t(code->width) * size_t(code->width));
    for (size_t i = 0; i < matrix.dark.size(); ++i)
        matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

QrCode::QrCode(QString text, double side, QColor color, QrMatrix::ErrorCorrection level)
    : m_text(std::move(text))
    , m_side(side)
    , m_color(color)
    , m_matrix(QrMatrix::encode(m_text, level))
{ }

void QrCode::paint(QPainter &painter, QPointF origin) const
{
    if (m_matrix.isEmpty())
        return;
    const double module = m_side / m_matrix.size;
    // Horizontal runs of dark modules, drawn in one call: the PDF gets them as one filled path,
    // so no seams show between neighbouring modules, and it stays small.
    QList<QRectF> runs;
    for (int y = 0; y < m_matrix.size; ++y) {
        int x = 0;
        while (x < m_matrix.size) {
            if (!m_matrix.isDark(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < m_matrix.size && m_matrix.isDark(x, y))
                ++x;
            runs.append(QRectF(origin.x() + start * module, origin.y() + y * module, (x - start) * module, module));
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawRects(runs.constData(), int(runs.size()));
    painter.restore();
}

} // namespace quorvel::pdf
