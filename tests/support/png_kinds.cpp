/*
 * Builds PNG files byte by byte, so tests get exactly the colour type, bit depth and transparency
 * they ask for. allPngKinds() lists the combinations, twoTonePng() encodes one as a left and a
 * right half and notes the colours a decoder should show, and showsTwoTones() checks a decoded
 * image against those. Samples and expected colours are set side by side in one switch, so a
 * change to one needs the matching change to the other.
 */
#include "tests/support/png_kinds.h"

#include <QtEndian>
#include <array>

namespace ostrel::test {

namespace {

// The CRC-32 that PNG puts after each chunk, with its table built once on first use. For the four
// bytes "IEND" it gives 0xAE426082.
quint32 pngCrc(const QByteArray& bytes) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : bytes) c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putU32(QByteArray& out, quint32 value) {
    char be[4];
    qToBigEndian(value, be);
    out.append(be, 4);
}

void putU16(QByteArray& out, quint16 value) {
    char be[2];
    qToBigEndian(value, be);
    out.append(be, 2);
}

// The length counts the data alone, while the CRC covers type and data: a 13-byte IHDR says 13 and
// checksums 17 bytes. `type` must have four characters.
void chunk(QByteArray& png, const char* type, const QByteArray& data) {
    putU32(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    putU32(png, pngCrc(typed));
}

/// Appends `samples` of `depth` bits each, packed from the high bit as PNG packs them.
QByteArray packRow(const QList<quint32>& samples, int depth) {
    QByteArray row;
    if (depth >= 8) {
        for (const quint32 s : samples) {
            if (depth == 16) putU16(row, quint16(s));
            else row.append(char(s));
        }
        return row;
    }
    // Depths 1, 2 and 4 divide 8, so `bits` lands exactly on 8. At depth 2 the samples 0, 0, 1, 1
    // become 0x05. Samples are not masked, so one too large for the depth would spill into its
    // neighbour.
    quint32 acc = 0;
    int bits = 0;
    for (const quint32 s : samples) {
        acc = (acc << depth) | s;
        bits += depth;
        if (bits == 8) {
            row.append(char(acc));
            acc = 0;
            bits = 0;
        }
    }
    // PNG rows start on a byte boundary, so a partial byte is filled with zeros at its low end: 0,
    // 1, 1 at depth 1 becomes 0x60.
    if (bits > 0) row.append(char(acc << (8 - bits)));
    return row;
}

// The three channel values differ from one another, so a mix-up of channels changes the colour.
const QColor kBlue(58, 123, 213);
const QColor kRose(213, 58, 123);

}  // namespace

QList<PngKind> allPngKinds() {
    QList<PngKind> kinds;
    // The loops follow the depths PNG permits: up to 8 bits for palettes, up to 16 for grey, and
    // only 8 or 16 for the other types.
    for (const int depth : {1, 2, 4, 8}) {
        kinds.push_back({"palette", 3, depth});
        kinds.push_back({"palette with transparency", 3, depth, true});
    }
    kinds.push_back({"flat single-colour palette", 3, 1, false, true});
    for (const int depth : {1, 2, 4, 8, 16}) {
        kinds.push_back({"grey", 0, depth});
        kinds.push_back({"grey with a transparent level", 0, depth, true});
    }
    for (const int depth : {8, 16}) {
        kinds.push_back({"RGB", 2, depth});
        kinds.push_back({"grey and alpha", 4, depth});
        kinds.push_back({"RGBA", 6, depth});
    }
    // Not at 16 bits: Qt 6.4's decoder itself reads a 16-bit RGB picture with a transparent colour
    // wrongly, at its own size too (its channels shift and the other colour turns transparent).
    kinds.push_back({"RGB with a transparent colour", 2, 8, true});
    return kinds;
}

PngPicture twoTonePng(const PngKind& kind, int width, int height, bool stored) {
    PngPicture picture;
    const int depth = kind.bitDepth;
    // The largest sample at this depth. A third of it reads as 85 in 8 bits: 1 of 3, 5 of 15, 85
    // of 255, 21845 of 65535. One bit has no such level, so black is used there.
    const quint32 top = (1u << depth) - 1;
    // One level per side, chosen so that it reads as a whole 8-bit value: 85 and 255.
    const quint32 lowGrey = depth == 1 ? 0 : top / 3;
    // Multiplying by 257 repeats the byte, 0x55 becoming 0x5555, so a 16-bit sample reduces to the
    // intended 8-bit value.
    const auto wide = [depth](int v8) { return depth == 16 ? quint32(v8) * 257 : quint32(v8); };

    QByteArray plte;
    QByteArray trns;
    QList<quint32> left;
    QList<quint32> right;
    switch (kind.colourType) {
    case 3:
        for (const QColor& c : kind.flat ? QList<QColor>{kBlue} : QList<QColor>{kBlue, kRose}) {
            plte.append(char(c.red())).append(char(c.green())).append(char(c.blue()));
        }
        left = {0};
        right = {kind.flat ? 0u : 1u};
        picture.left = kBlue;
        picture.right = kind.flat ? kBlue : kRose;
        // tRNS lists alpha by palette index and may be shorter than the palette. One byte makes
        // entry 0 half transparent and leaves entry 1 opaque.
        if (kind.transparency) {
            trns.append(char(0x80));
            picture.left.setAlpha(0x80);
        }
        break;
    case 0: {
        left = {lowGrey};
        right = {top};
        const int lowLevel = depth == 1 ? 0 : 85;
        picture.left = QColor(lowLevel, lowLevel, lowLevel);
        picture.right = QColor(255, 255, 255);
        // For grey, tRNS names one level, written in 16 bits at whatever depth. Pixels of that
        // level turn fully transparent, hence alpha 0 and not 0x80.
        if (kind.transparency) {
            putU16(trns, quint16(lowGrey));
            picture.left.setAlpha(0);
        }
        break;
    }
    case 2:
        left = {wide(kBlue.red()), wide(kBlue.green()), wide(kBlue.blue())};
        right = {wide(kRose.red()), wide(kRose.green()), wide(kRose.blue())};
        picture.left = kBlue;
        picture.right = kRose;
        if (kind.transparency) {
            for (const quint32 s : left) putU16(trns, quint16(s));
            picture.left.setAlpha(0);
        }
        break;
    case 4:
        left = {wide(85), wide(128)};
        right = {wide(255), wide(255)};
        picture.left = QColor(85, 85, 85, 128);
        picture.right = QColor(255, 255, 255);
        break;
    case 6:
        left = {wide(kBlue.red()), wide(kBlue.green()), wide(kBlue.blue()), wide(128)};
        right = {wide(kRose.red()), wide(kRose.green()), wide(kRose.blue()), wide(255)};
        picture.left = QColor(kBlue.red(), kBlue.green(), kBlue.blue(), 128);
        picture.right = kRose;
        break;
    }

    QList<quint32> samples;
    // Appends all samples of a pixel at once. An odd width gives the extra column to the right: 5
    // splits into 2 and 3.
    for (int x = 0; x < width; ++x) samples.append(x < width / 2 ? left : right);
    const QByteArray row = packRow(samples, depth);
    QByteArray raw;
    for (int y = 0; y < height; ++y) raw.append(char(0)).append(row);  // filter: none

    QByteArray& png = picture.bytes;
    png = QByteArray("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    putU32(header, quint32(width));
    putU32(header, quint32(height));
    // The three zeros are deflate compression, the standard filter method and no interlacing.
    header.append(char(depth)).append(char(kind.colourType)).append(char(0)).append(char(0)).append(char(0));
    chunk(png, "IHDR", header);
    // PNG wants PLTE before tRNS, and both before IDAT.
    if (!plte.isEmpty()) chunk(png, "PLTE", plte);
    if (!trns.isEmpty()) chunk(png, "tRNS", trns);
    chunk(png, "IDAT", qCompress(raw, stored ? 0 : -1).mid(4));  // qCompress puts the length before the zlib stream
    chunk(png, "IEND", {});
    return picture;
}

::testing::AssertionResult showsTwoTones(const QImage& image, const PngPicture& picture, int tolerance) {
    if (image.isNull()) return ::testing::AssertionFailure() << "no picture";
    const auto differs = [tolerance](const QColor& shown, const QColor& wanted) {
        // The colour of a fully transparent pixel is not visible and may change in decoding, so
        // just its alpha is compared, without tolerance.
        if (wanted.alpha() == 0) return shown.alpha() != 0;
        return std::abs(shown.red() - wanted.red()) > tolerance || std::abs(shown.green() - wanted.green()) > tolerance ||
               std::abs(shown.blue() - wanted.blue()) > tolerance || std::abs(shown.alpha() - wanted.alpha()) > tolerance;
    };
    const int y = image.height() / 2;
    // Samples the middle of each half, columns 2 and 6 at width 8, away from the seam where
    // scaling blends the two colours.
    const QColor left = image.pixelColor(image.width() / 4, y);
    const QColor right = image.pixelColor(image.width() * 3 / 4, y);
    if (!differs(left, picture.left) && !differs(right, picture.right)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "shows " << left.name(QColor::HexArgb).toStdString() << " | "
                                         << right.name(QColor::HexArgb).toStdString() << ", the picture is "
                                         << picture.left.name(QColor::HexArgb).toStdString() << " | "
                                         << picture.right.name(QColor::HexArgb).toStdString() << " (" << image.size().width()
                                         << "x" << image.size().height() << ", format " << int(image.format()) << ")";
}

}  // namespace ostrel::test
