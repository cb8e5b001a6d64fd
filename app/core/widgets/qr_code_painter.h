#pragma once

// QR codes as the sign-in page and the user cards draw them: square modules and square eyes, dark
// on white, so any phone camera reads them in both themes.
#include "app/core/theme/kit_colors.h"

#include <QBitArray>
#include <QColor>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;

namespace ostrel {

/// The modules of one QR code: `size` by `size`, row by row.
class QrCodeMatrix {
public:
    /// The code of `text` (its UTF-8 bytes, error correction level M); none when the text does not
    /// fit a QR code.
    static std::optional<QrCodeMatrix> encode(const QString& text);

    int size() const { return m_size; }
    bool isDark(int x, int y) const { return m_modules.testBit(y * m_size + x); }

private:
    QrCodeMatrix(int size, QBitArray modules) : m_size(size), m_modules(std::move(modules)) {}

    int m_size = 0;
    QBitArray m_modules;
};

/// Fills `area` with the QR background and draws `code` centred in its largest square, in whole device pixels per
/// module where the area allows. The quiet zone around the code is the caller's padding.
void paintQrCode(QPainter& painter, const QRectF& area, const QrCodeMatrix& code, const QColor& dark = KitColors::qrModule());

}  // namespace ostrel
