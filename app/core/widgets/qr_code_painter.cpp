/*
 * Turns text into a grid of dark and light modules with libqrencode and paints such a grid.
 * Encoding copies the library's result into a bit array, so a matrix owns its data and can be
 * painted repeatedly at different sizes.
 */
#include "app/core/widgets/qr_code_painter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <memory>
#include <qrencode.h>

namespace ostrel {

std::optional<QrCodeMatrix> QrCodeMatrix::encode(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest version that holds the bytes.
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
        QRcode_free);
    // The library returns null when it fails, for instance on text too long for a QR code.
    if (!code || code->width <= 0) return std::nullopt;
    const int size = code->width;
    QBitArray modules(size * size);
    // Only the lowest bit of a module's byte is its colour; the other bits describe its role.
    for (int i = 0; i < size * size; ++i) modules.setBit(i, (code->data[i] & 1) != 0);
    return QrCodeMatrix(size, std::move(modules));
}

void paintQrCode(QPainter& painter, const QRectF& area, const QrCodeMatrix& code, const QColor& dark) {
    painter.save();
    painter.fillRect(area, KitColors::qrBackground());
    const int size = code.size();
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double side = std::min(area.width(), area.height());
    // Whole device pixels per module keep the edges sharp; only a code too large for that scales.
    const double devicePerModule = std::floor(side * ratio / size);
    // For 29 modules in 196 at ratio 1.5, 294 / 29 floors to 10 device pixels, or about 6.67
    // logical ones.
    const double module = devicePerModule >= 1 ? devicePerModule / ratio : side / size;
    const QPointF origin(area.center().x() - module * size / 2, area.center().y() - module * size / 2);
    // Rounding the origin to a device pixel keeps the whole-pixel modules on the pixel grid.
    const QPointF snapped(std::round(origin.x() * ratio) / ratio, std::round(origin.y() * ratio) / ratio);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // One rectangle per horizontal run of dark modules.
    for (int y = 0; y < size; ++y) {
        int x = 0;
        while (x < size) {
            if (!code.isDark(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < size && code.isDark(x, y)) ++x;
            painter.drawRect(QRectF(snapped.x() + start * module, snapped.y() + y * module, (x - start) * module, module));
        }
    }
    painter.restore();
}

}  // namespace ostrel
