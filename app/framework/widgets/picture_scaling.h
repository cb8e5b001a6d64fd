#pragma once

// Smooth scaling of decoded pictures that keeps their colours. Qt 6.4 scales a picture that has a
// colour table (a 1-, 2-, 4- or 8-bit palette PNG, grey below 8 bits or with a transparent grey, a
// GIF) by more than half, or one of a million pixels or more, and then converts the result back to
// the table format: a flat-colour 1-bit picture comes out as a black-and-white dither, an 8-bit one
// requantised to a fixed palette without its transparency. QImageReader's scaled read takes the
// same road. Every picture the app shows or sends smaller goes through these instead.
#include <QImage>
#include <QSize>

class QImageReader;

namespace ostrel {

/// Whether `format` keeps its pixels as indexes into a colour table.
bool hasColourTable(QImage::Format format);

/// `image` smoothly scaled to exactly `size` (the aspect ratio is the caller's). A picture with a
/// colour table is scaled in 32-bit colour, with its alpha when the table has any; a huge one is
/// first sampled down, keeping its table, to at most `maxFullColourPixels`, so the 32-bit copy stays
/// bounded. Any other picture is scaled as Qt scales it.
QImage smoothScaledPicture(const QImage& image, const QSize& size, qint64 maxFullColourPixels = 64'000'000);

/// The reader's picture decoded at `size`, or at its own size when `size` is invalid or the same.
/// Decoders that scale while decoding (JPEG) still do; a picture with a colour table is read whole
/// and scaled by smoothScaledPicture. A null image when the picture cannot be read (the reader's
/// errorString() says why).
QImage readPictureAt(QImageReader& reader, const QSize& size);

}  // namespace ostrel
